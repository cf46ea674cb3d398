/*
 * Builds errors as a chain of shared, immutable records, each with its sentence, kind, errno and
 * cause. The constructors fill a record before handing it over as const; the lookups walk from the
 * outermost record inwards until they meet an empty Error, which ends the chain.
 */
#include "internal/base/error.h"

#include <cerrno>
#include <cstring>

namespace base {

struct Error::Data {
  std::string message;
  const ErrorKind* kind = nullptr;
  int errnum = 0;
  Error cause;  // may be empty
};

const ErrorKind* Error::kind() const { return data_ ? data_->kind : nullptr; }
int Error::sysErrno() const { return data_ ? data_->errnum : 0; }

namespace {
// message() and cause() return references, so an empty Error needs objects that outlive the call.
const std::string& emptyString() {
  static const std::string empty;
  return empty;
}
const Error& emptyError() {
  static const Error empty;
  return empty;
}

// strerror's sentence in the lower-case form that file-system errors are shown in.
std::string reasonText(int errnum) {
  char buffer[256];
  // Uses the returned pointer because the GNU strerror_r may leave buffer untouched.
  std::string text = strerror_r(errnum, buffer, sizeof buffer);
  // "No such file" becomes "no such file", but a text opening with two capitals is left alone.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}
}  // namespace

Error Error::New(std::string message, const ErrorKind* kind) {
  auto d = std::make_shared<Data>();
  d->message = std::move(message);
  d->kind = kind;
  return Error(std::move(d));
}

Error Error::FromErrno(int errnum, std::string_view op, std::string_view path) {
  auto d = std::make_shared<Data>();
  d->message = std::string(op);
  if (!path.empty()) {
    d->message += ' ';
    d->message += path;
  }
  d->message += ": " + reasonText(errnum);
  d->kind = errnum == ENOENT ? &kNotFound : &kSystem;
  d->errnum = errnum;
  return Error(std::move(d));
}

Error Error::Wrap(std::string message, const Error& cause, const ErrorKind* kind) {
  auto d = std::make_shared<Data>();
  d->message = std::move(message);
  d->kind = kind;
  d->cause = cause;
  return Error(std::move(d));
}

Error Error::WithPrefix(std::string_view prefix, const Error& cause) {
  // An empty cause still yields an error, made of the prefix alone, so test the cause first.
  return Wrap(std::string(prefix) + cause.message(), cause);
}

const std::string& Error::message() const { return data_ ? data_->message : emptyString(); }

const Error& Error::cause() const { return data_ ? data_->cause : emptyError(); }

bool Error::is(const ErrorKind& kind) const {
  for (const Error* e = this; e->data_; e = &e->data_->cause) {
    // Compares addresses, so two kinds with equal names stay distinct.
    if (e->data_->kind == &kind) return true;
  }
  return false;
}

int Error::findErrno() const {
  for (const Error* e = this; e->data_; e = &e->data_->cause) {
    if (e->data_->errnum != 0) return e->data_->errnum;
  }
  return 0;
}

}  // namespace base
