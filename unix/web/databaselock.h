#pragma once

// The recorder's claim on its database, and the mode of the files it makes.
// One recorder per database: a second one would end the first one's live
// sessions as "unknown" at its start and write beside it. The claim is a
// lock on a file beside the database, taken before the database is touched;
// it lasts as long as the process (the system drops it however the process
// ends). Windows would hold the same with LockFileEx.

#include <string>

class DatabaseLock
{
public:
    // Takes `<database>.lock`, making it as the database's files are made.
    // Throws HistoryError when another process holds it or it cannot be made.
    explicit DatabaseLock(const std::string &database);
    ~DatabaseLock();
    DatabaseLock(const DatabaseLock &) = delete;
    DatabaseLock &operator=(const DatabaseLock &) = delete;

private:
    int m_fd = -1;
};

// The mode of the history's files (the database; SQLite gives its -wal and
// -shm files the database's own): 0640 in a folder that grants nothing to
// others (one made for the service and its group), 0600 anywhere else. The
// umask has no say: a history of people is never readable by everybody.
unsigned databaseFileMode(const std::string &database);

// Makes the database file, empty, in that mode when it does not exist yet,
// so that SQLite opens it rather than making it under the umask. Throws
// HistoryError when it cannot.
void createDatabaseFile(const std::string &database);
