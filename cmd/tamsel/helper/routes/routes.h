// The route table of the helper API: every path it answers, matched exactly, with the one
// method its handler accepts. Each handler checks its method first (requireMethod).
#pragma once

#include "cmd/tamsel/helper/http/exchange.h"

namespace tamsel {

// The router: the handler of the request's exact path, else 404 "404 page not found" as plain
// text. Handlers run inside trackHelperWork, inside recoverHelperPanics.
HelperHandler newHelperMux();

// A handler that faults (throws, runs out of memory) is answered 500 "helper request failed"
// and reported on standard error with its method and path; the process keeps running.
HelperHandler recoverHelperPanics(HelperHandler next);

void handleHealth(HelperRequest& request, HelperReply& reply);
void handleHelperShutdown(HelperRequest& request, HelperReply& reply);
void handleDetectProject(HelperRequest& request, HelperReply& reply);
void handleCheckpoint(HelperRequest& request, HelperReply& reply);
void handleStatus(HelperRequest& request, HelperReply& reply);
void handleHistory(HelperRequest& request, HelperReply& reply);
void handleIdeas(HelperRequest& request, HelperReply& reply);
void handleCreateIdea(HelperRequest& request, HelperReply& reply);
void handleSwitchIdea(HelperRequest& request, HelperReply& reply);
void handleOpenAbletonProject(HelperRequest& request, HelperReply& reply);
void handleRestore(HelperRequest& request, HelperReply& reply);
void handleAccountStatus(HelperRequest& request, HelperReply& reply);
void handleAccountLoginStart(HelperRequest& request, HelperReply& reply);
void handleAccountLoginPoll(HelperRequest& request, HelperReply& reply);
void handleAccountLoginCallback(HelperRequest& request, HelperReply& reply);
void handleAccountRefresh(HelperRequest& request, HelperReply& reply);
void handleAccountSignOut(HelperRequest& request, HelperReply& reply);
void handleAccountAvatar(HelperRequest& request, HelperReply& reply);
void handleUpdateStatus(HelperRequest& request, HelperReply& reply);
void handleUpdateInstall(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
