/*
 * Each cache is built on its first call, thread-safely, and stays usable while other statics are
 * destroyed at exit.
 */
#include "cmd/tamsel/helper/routes/status_reply_cache.h"

namespace tamsel {

statusReplyCache& processStatusReplyCache() {
  static statusReplyCache* cache = new statusReplyCache();
  return *cache;
}

historyReplyCache& processHistoryReplyCache() {
  static historyReplyCache* cache = new historyReplyCache();
  return *cache;
}

}  // namespace tamsel
