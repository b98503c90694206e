// Reading the backlog gauges.
#include "storage/backlog.h"

#include <cstdlib>

namespace storage {

// Opens the read-only connection on first use or after a failure closed it. Reads one row, and a
// NULL column becomes 0 or "" (MIN over an empty OFFLINE is NULL, which Statement::row leaves
// out). On any failure it gives the code and its message, then closes so the next call reopens.
int BacklogReader::read(Backlog& out, std::string& error) {
    int rc = SQLITE_OK;
    if (!conn_.isOpen()) rc = conn_.open(path_, SQLITE_OPEN_READONLY);
    if (rc == SQLITE_OK) {
        Statement st(conn_, kQuery, Statement::Kept);
        rc = st.ok() ? st.step() : st.rc();
        if (rc == SQLITE_ROW) {
            const Row row = st.row();
            const std::string* offline = column(row, "offline");
            const std::string* oldest = column(row, "oldest");
            const std::string* tasks = column(row, "tasks");
            out.offline = offline != nullptr ? atoll(offline->c_str()) : 0;
            out.oldest = oldest != nullptr ? *oldest : "";
            out.tasks = tasks != nullptr ? atoll(tasks->c_str()) : 0;
            return SQLITE_OK;
        }
    }
    error = conn_.isOpen() ? conn_.errmsg() : sqlite3_errstr(rc);
    conn_.close();
    return rc;
}

}  // namespace storage
