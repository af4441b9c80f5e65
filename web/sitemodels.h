#pragma once

// The page's present of another site: the /api/now document its recorder
// wrote into the database, read back as the spool it was made of, and kept
// as an office model while the document stays the same, so that many open
// pages scrolling one site's windows parse its document once a change.

#include "officeview.h"
#include "spoolexport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The spool a Tavrin --json document was made of; nothing for a document
// that is not one. A field it lacks or gives in another type is left out of
// its host, as a record without it reads.
std::optional<SpoolExport> spoolOfDocument(const std::string &document);

class SiteModels
{
public:
    // The model of `site`'s `document`, sessions idle `idleAfter` seconds
    // marking their hosts idle; nothing when it is not a document.
    std::shared_ptr<const OfficeModel> model(const std::string &site, const std::string &document,
                                             int64_t idleAfter);

private:
    struct Held
    {
        std::string document;
        int64_t idleAfter = 0;
        std::shared_ptr<const OfficeModel> model;
    };
    // Sites are few (an organisation's); one model each.
    static constexpr std::size_t MaxSites = 256;

    std::mutex m_mutex;
    std::map<std::string, Held> m_held;
};
