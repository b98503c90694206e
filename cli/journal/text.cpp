// The report's text form for a person at the station's console.
#include <string>
#include <vector>

#include "cli/journal/journal.h"

namespace journal {

namespace {

// "-" for a missing value, otherwise the value as text.
std::string str(const Json::Value& v) {
    // A null value prints as "-". Anything else goes through jsoncpp's asString, which turns
    // numbers and booleans into their text.
    return v.isNull() ? "-" : v.asString();
}

// "YYYYMMDD" and "YYYYMMDDhhmmss" with their separators; other texts as they are.
std::string readableDate(const Json::Value& v) {
    std::string t = str(v);
    // Any non-digit character returns the text unchanged, so "-" from a missing value and texts
    // that are already formatted pass straight through.
    if (t.find_first_not_of("0123456789") != std::string::npos) return t;
    if (t.size() != 8 && t.size() != 14) return t;
    // An 8-digit text is split 4-2-2, so "12345678" becomes "1234-56-78". A 14-digit text also
    // gets its last six digits as a 2-2-2 time after a blank.
    std::string out = t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2);
    if (t.size() == 14) out += " " + t.substr(8, 2) + ":" + t.substr(10, 2) + ":" + t.substr(12, 2);
    return out;
}

// Turns a count of seconds into days, hours and minutes. A null, string or fractional value gives
// the unknown-age text, and a negative count gives the future text. For example, 90061 gives 1
// day, 1 hour (3661 / 3600) and 1 minute (61 / 60).
std::string readableAge(const Json::Value& v) {
    if (!v.isIntegral()) return "возраст неизвестен";
    long long s = v.asInt64();
    if (s < 0) return "в будущем";
    if (s < 60) return std::to_string(s) + " с назад";
    std::string out;
    if (s >= 86400) out += std::to_string(s / 86400) + " д ";
    // Hours appear for every age of an hour or more, even when they are zero. So 86430 seconds
    // prints 1 day, 0 hours and 0 minutes.
    if (s >= 3600) out += std::to_string(s % 86400 / 3600) + " ч ";
    return out + std::to_string(s % 3600 / 60) + " мин назад";
}

// Columns of `widths` characters (UTF-8 characters, not bytes), two blanks apart.
std::string row(const std::vector<std::string>& cells, const std::vector<size_t>& widths) {
    std::string line = " ";
    for (size_t i = 0; i < cells.size(); i++) {
        size_t chars = 0;
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), giving characters. A
        // two-byte Cyrillic letter therefore counts once toward the column width.
        for (unsigned char c : cells[i]) chars += (c & 0xC0) != 0x80;
        line += " " + cells[i];
        // The last cell is never padded and `widths` is only read for the earlier cells. So
        // `widths` needs just one entry fewer than `cells`, and no line ends in blanks. A cell
        // longer than its width is not cut; the later columns shift right.
        if (i + 1 < cells.size())
            line += std::string(widths[i] > chars ? widths[i] - chars : 0, ' ') + " ";
    }
    return line + "\n";
}

}  // namespace

std::string textReport(const Json::Value& r) {
    std::string out = "Журнал: " + str(r["journal"]) + "\n";
    // Any mode other than "wal" is shown as rollback, including a missing member, whose asString
    // is empty.
    out +=
        "Режим журнала: " + std::string(r["journalMode"].asString() == "wal" ? "WAL" : "rollback") +
        ", схема: " + str(r["dbver"]) + ", версия сервера: " + str(r["version"]) + "\n";

    const Json::Value& offline = r["offline"];
    out += "Ожидают отправки (OFFLINE): " + str(offline["count"]) + "\n";
    const Json::Value& oldest = offline["oldest"];
    // The oldest-entry line appears only when the report holds an object there, so an empty queue
    // prints just the count.
    if (oldest.isObject())
        out += "  старейшая: " + readableDate(oldest["dateTime"]) + ", " +
               readableAge(oldest["ageSeconds"]) + " (ID " + str(oldest["id"]) + ", чек " +
               str(oldest["chequeId"]) + ")\n";

    const Json::Value& tasks = r["syncTasks"];
    // A null member means the journal has no SyncTask table, which is different from a table with
    // zero rows.
    if (tasks.isNull()) {
        out += "Задания синхронизации: в журнале нет таблицы SyncTask\n";
    } else {
        out += "Задания синхронизации в очереди (SyncTask): " + str(tasks["count"]) + "\n";
        const std::vector<size_t> widths = {10, 5, 9, 10};
        // The header row is printed only when at least one task is listed.
        if (!tasks["tasks"].empty()) out += row({"дата", "смена", "приоритет", "пакет"}, widths);
        for (const Json::Value& t : tasks["tasks"])
            out += row(
                {readableDate(t["date"]), str(t["shift"]), str(t["priority"]), str(t["batchId"])},
                widths);
        // The tasks beyond those listed. With count 25 and 10 listed rows it prints 15. A missing
        // count reads as 0, making the difference negative, so nothing is printed.
        Json::Int64 more =
            tasks["count"].asInt64() - static_cast<Json::Int64>(tasks["tasks"].size());
        if (more > 0) out += "  ... и ещё " + std::to_string(more) + "\n";
    }

    out +=
        "Последняя дневная синхронизация (lastdatesync): " + readableDate(r["lastdatesync"]) + "\n";
    out += "Номер последнего пакета (BatchCount): " + str(r["batchCount"]) + "\n";
    std::string batches;
    // Joins the batches as "id (n ...)" separated by ", "; with no batches the line shows "-".
    for (const Json::Value& b : r["recentBatches"])
        batches += (batches.empty() ? "" : ", ") + str(b["batchId"]) + " (" + str(b["operations"]) +
                   " опер.)";
    out += "Пакеты операций этих дней: " + (batches.empty() ? std::string("-") : batches) + "\n";

    out += "Операции по дням:\n";
    const std::vector<size_t> widths = {10, 5, 7, 8, 6};
    // Unlike the task and operation tables, this header is printed even when there are no days.
    out += row({"дата", "всего", "покупки", "возвраты", "офлайн"}, widths);
    for (const Json::Value& d : r["days"])
        out += row({readableDate(d["date"]), str(d["operations"]), str(d["purchases"]),
                    str(d["reversals"]), str(d["offline"])},
                   widths);

    const Json::Value& unsettled = r["withoutOutcome"];
    out += "Операции без сохранённого ответа (ErrorCode NULL): " + str(unsettled["count"]) + "\n";
    // The first width, 19, fits "YYYY-MM-DD hh:mm:ss" exactly. Only four widths are given for five
    // cells, because the last cell is never padded.
    const std::vector<size_t> opWidths = {19, 3, 10, 34};
    if (!unsettled["operations"].empty())
        out += row({"дата", "тип", "чек", "ID", "в OFFLINE"}, opWidths);
    for (const Json::Value& op : unsettled["operations"])
        out += row({readableDate(op["dateTime"]), str(op["operType"]), str(op["chequeId"]),
                    str(op["id"]), op["inOffline"].asBool() ? "да" : "нет"},
                   opWidths);
    return out;
}

}  // namespace journal
