#include "internal/base/system_error_words.h"

#include <cerrno>
#include <string>

namespace base {

namespace {

// What happened and what to do, for the failures a producer can mend; nullptr for the rest.
const char* adviceFor(int errnum) {
  switch (errnum) {
    case ENOSPC:
    case EDQUOT:
      return "The disk is full, so Pelmo stopped before it finished. Free up some space on the disk, then try "
             "again.";
    case EROFS:
      return "The project is on a disk that cannot be written to (it is read-only), so Pelmo cannot keep its "
             "records there. Copy the project folder to a disk you can write to, or make this disk writable, then "
             "try again.";
    case ENAMETOOLONG:
      return "A path here is longer than this computer allows, so Pelmo cannot use it. Move the project folder "
             "into a folder with a shorter path, or give its folders shorter names, then try again.";
    default:
      return nullptr;
  }
}

}  // namespace

Error inProducerWords(const Error& err) {
  const int errnum = err.findErrno();
  const char* advice = errnum == 0 ? nullptr : adviceFor(errnum);
  if (advice == nullptr) return err;
  // The system's reason as the store's errors end with it: only such a sentence is re-worded.
  const std::string reason = Error::FromErrno(errnum, "", "").message().substr(2);
  const std::string& message = err.message();
  if (message.size() < reason.size() || message.compare(message.size() - reason.size(), reason.size(), reason) != 0) {
    return err;
  }
  return Error::Wrap(std::string(advice) + " (" + message + ")", err);
}

}  // namespace base
