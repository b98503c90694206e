// The store-and-forward backlog as monitoring reads it: the operations
// waiting in OFFLINE, the oldest of them and the queued synchronisation
// tasks, read on a read-only connection of its own beside the server's.
#pragma once

#include <string>

#include "storage/sqlite_handle.h"

namespace storage {

struct Backlog {
    long long offline = 0;  // rows in OFFLINE
    std::string oldest;     // the earliest DateTime among them ("" when none)
    long long tasks = 0;    // rows in SyncTask
};

class BacklogReader {
  public:
    explicit BacklogReader(std::string path) : path_(std::move(path)) {}

    // One statement, so one read transaction: the figures belong together.
    // The count walks the smallest index of OFFLINE (the backlog, not the
    // journal) and the oldest is the first entry of the DateTime index.
    static constexpr const char* kQuery =
        "SELECT (SELECT COUNT(*) FROM OFFLINE) AS offline, "
        "(SELECT MIN(DateTime) FROM OFFLINE) AS oldest, "
        "(SELECT COUNT(*) FROM SyncTask) AS tasks";

    // Fills `out`; SQLITE_OK, or the library's code with its message in
    // `error`. The connection is opened on first use and again after a
    // failure (the journal may have been replaced or repaired meanwhile).
    int read(Backlog& out, std::string& error);

  private:
    std::string path_;
    Connection conn_;
};

}  // namespace storage
