// The handlers of the synchronisation commands (sync_cmds.cpp) and what they
// share with the others; the dispatch table and the other handlers are in
// commands.cpp. Each handler carries out one command's runner and journal
// steps under the server lock (see CommandHandler).
#pragma once

#include <json/json.h>

#include <string>

// The reply text of a request builder's failure: the card number or the QR
// code could not be used, or the request could not be built.
const char* requestErrorText(int rc);

// Synchronisation: "Flush" sends the offline batch, or the batch of a day
// and/or shift through a new task; "SyncTask" queues a task for the
// background worker (sync_cmds.cpp).
void cmdFlush(Json::Value& commandObject, const std::string& name, Json::Value& reply);
void cmdSyncTask(Json::Value& commandObject, const std::string& name, Json::Value& reply);
// The text of a result of queueing a task, as "SyncTask" answers it and the
// background worker logs it.
const char* syncTaskText(int rc);
