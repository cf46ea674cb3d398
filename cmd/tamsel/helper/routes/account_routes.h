// The /account routes: status, the browser sign-in (start, poll, callback), refresh, sign-out and
// the avatar.
#pragma once

#include "cmd/tamsel/helper/http/exchange.h"

namespace tamsel {

void handleAccountStatus(HelperRequest& request, HelperReply& reply);
void handleAccountLoginStart(HelperRequest& request, HelperReply& reply);
void handleAccountLoginPoll(HelperRequest& request, HelperReply& reply);
void handleAccountLoginCallback(HelperRequest& request, HelperReply& reply);
void handleAccountRefresh(HelperRequest& request, HelperReply& reply);
void handleAccountSignOut(HelperRequest& request, HelperReply& reply);
void handleAccountAvatar(HelperRequest& request, HelperReply& reply);

}  // namespace tamsel
