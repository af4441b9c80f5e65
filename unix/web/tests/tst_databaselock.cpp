// The recorder's claim on its database and the mode of the files it makes:
// whatever the umask, nobody but the owner (and the folder's group, in a
// folder closed to others) reads a history of people; a second recorder is
// refused before it touches the database.
#include "databaselock.h"
#include "historydatabase.h"
#include "historyerror.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class Folder : public ::testing::Test
{
protected:
    Folder() : m_umask(::umask(022))
    {
        root = fs::temp_directory_path() / ("tavrin-lock-" + std::to_string(::getpid()));
        fs::create_directories(root);
    }
    ~Folder() override
    {
        ::umask(m_umask);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path folder(const std::string &name, mode_t mode)
    {
        const fs::path path = root / name;
        fs::create_directory(path);
        ::chmod(path.c_str(), mode);
        return path;
    }
    static unsigned modeOf(const fs::path &path)
    {
        struct stat st{};
        return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 07777u;
    }
    fs::path root;

private:
    mode_t m_umask;
};

TEST_F(Folder, FilesOfTheHistoryWhateverTheUmask)
{
    struct Case
    {
        const char *name;
        mode_t folder;
        unsigned expected;
    };
    const std::vector<Case> cases = {
        {"service", 0750, 0640}, // made for the service and its group
        {"closed", 0700, 0640},
        {"open", 0755, 0600},   // the others may look in: only the owner reads
        {"shared", 0777, 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string database = (folder(c.name, c.folder) / "history.sqlite").string();
        EXPECT_EQ(databaseFileMode(database), c.expected);
        {
            const DatabaseLock lock(database);
            createDatabaseFile(database);
            const HistoryDatabase history(database, HistoryDatabase::Mode::ReadWrite);
        }
        for (const char *suffix : {"", "-wal", "-shm", ".lock"}) {
            SCOPED_TRACE(suffix);
            EXPECT_EQ(modeOf(database + suffix), c.expected);
        }
    }
}

TEST_F(Folder, AnExistingDatabaseKeepsItsMode)
{
    const std::string database = (folder("service", 0750) / "history.sqlite").string();
    { HistoryDatabase(database, HistoryDatabase::Mode::ReadWrite); }
    ::chmod(database.c_str(), 0660);
    createDatabaseFile(database);
    EXPECT_EQ(modeOf(database), 0660u);
}

TEST_F(Folder, ASecondRecorderIsRefused)
{
    const std::string database = (folder("service", 0750) / "history.sqlite").string();
    {
        const DatabaseLock first(database);
        try {
            const DatabaseLock second(database);
            ADD_FAILURE() << "a second lock was taken";
        } catch (const HistoryError &e) {
            EXPECT_EQ(std::string(e.what()), database + ": another tavrin-web records into it already (it holds "
                                                 + database + ".lock); this one does not start");
        }
        EXPECT_FALSE(fs::exists(database));
    }
    // Released with its holder.
    EXPECT_NO_THROW(DatabaseLock again(database));
}

TEST_F(Folder, ALockThatCannotBeMadeSaysWhy)
{
    const std::string database = (root / "no" / "such" / "history.sqlite").string();
    try {
        const DatabaseLock lock(database);
        ADD_FAILURE() << "locked in a folder that is not there";
    } catch (const HistoryError &e) {
        EXPECT_EQ(std::string(e.what()), database + ".lock: cannot be made: No such file or directory");
    }
}

} // namespace
