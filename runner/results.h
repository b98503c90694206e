// The runner's own result codes, one enum per meaning. Their numbers are
// fixed: cash registers read them in "err", and the server picks its reply
// texts by them. A CRM call's result is the SOAP layer's (crm::classify
// tells its kind), except kCallNotStarted.
#pragma once

// A request builder's result (mkCardRequest, mkOrderRequest, mkHoldRequest,
// mkUnHoldRequest, mkStornRequest, mkUndoRequest, the correlate steps).
enum RequestResult : int {
    kRequestBuilt = 0,
    kRequestNotBuilt = -1,  // no master context, or the command member missing or not an object
    kBadRequest = -2,       // members of the wrong JSON types
    kBadQrCode = -98,       // a QR card whose code fails the QR-text check
    kBadCardNumber = -99,   // a card number that fails it, or a plain one over 20 characters
};

// An operation's run (runOrderInfo, runCardInfo, ...) that could not start:
// no master context or no request built. Nothing is called or changed.
constexpr int kCallNotStarted = -1;

// The answer of a transaction in offline mode, from its stored request.
enum OfflineResult : int {
    kOfflineAccepted = 0,
    kOfflineNoCard = 1,        // no current card (a reversal: no cheque number)
    kOfflineUnusable = 4,      // the stored request is not the operation's
    kOfflineSpendsPoints = 9,  // a purchase spending points: refused without the CRM
};

// The result of "Undo", its "err".
enum UndoResult : int {
    kUndoDone = 0,
    kUndoNothing = 1,        // no purchase or hold of the cheque to cancel
    kUndoReversal = 2,       // the last operation is a reversal
    kUndoNotRegistered = 3,  // the cancelling request could not be built or journalled
};

// Building a batch request from a collected set (genServiceBatchRequest).
enum BatchBuildResult : int {
    kBatchBuilt = 0,
    kBatchSetEmpty = 254,  // no set, or a set without orders
};

// Queuing a synchronisation task ("SyncTask"); other results are the journal's.
enum SyncTaskResult : int {
    kTaskQueued = 0,
    kTaskNotQueued = -1,     // no master context
    kTaskNoDayOrShift = 16,  // neither "Date" nor "Shift", or a value refused
};

// A batch cycle that found nothing to send (BatchCycleResult::Empty).
constexpr int kNothingToSend = -2;
