#include "internal/testing/tls_relay.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <array>
#include <cstdio>
#include <thread>

namespace testing_support {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// One relayed connection. Everything runs on the relay's single I/O thread, so the session
// needs no lock; at most one read and one write are outstanding on each side. Either side
// ending (close, reset, failed handshake) closes both.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket client, asio::ssl::context& tls, tcp::endpoint backend)
      : client_(std::move(client), tls), backendSocket_(client_.get_executor()), backend_(backend) {}

  void start() {
    auto self = shared_from_this();
    client_.async_handshake(asio::ssl::stream_base::server, [self](boost::system::error_code ec) {
      if (ec) return self->close();
      self->backendSocket_.async_connect(self->backend_, [self](boost::system::error_code ec2) {
        if (ec2) return self->close();
        self->pump(self->client_, self->backendSocket_, self->fromClient_);
        self->pump(self->backendSocket_, self->client_, self->fromBackend_);
      });
    });
  }

 private:
  using Buffer = std::array<char, 16384>;

  // Copies what arrives on from to to, one read and its write at a time, until either side ends.
  template <class From, class To>
  void pump(From& from, To& to, Buffer& buffer) {
    auto self = shared_from_this();
    from.async_read_some(asio::buffer(buffer), [self, &from, &to, &buffer](boost::system::error_code ec, size_t n) {
      if (ec) return self->close();
      auto next = [self, &from, &to, &buffer](boost::system::error_code ec2, size_t) {
        if (ec2) return self->close();
        self->pump(from, to, buffer);
      };
      asio::async_write(to, asio::buffer(buffer.data(), n), next);
    });
  }
  void close() {
    boost::system::error_code ignored;
    client_.lowest_layer().close(ignored);
    backendSocket_.close(ignored);
  }

  asio::ssl::stream<tcp::socket> client_;
  tcp::socket backendSocket_;
  tcp::endpoint backend_;
  Buffer fromClient_{};
  Buffer fromBackend_{};
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "TLS relay: %s\n", what.c_str());
  std::abort();
}

}  // namespace

struct TlsRelay::State {
  // Declared before the loop so that it outlives the sessions the loop's destruction ends.
  asio::ssl::context tls{asio::ssl::context::tls_server};
  asio::io_context io;
  tcp::acceptor acceptor{io};
  tcp::endpoint backend;
  std::string address;
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;  // the acceptor was closed
      std::make_shared<Session>(std::move(socket), tls, backend)->start();
      accept();
    });
  }
};

TlsRelay::TlsRelay(const std::string& backendAddress, const TestCertificates& certificates)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  boost::system::error_code ec;
  size_t colon = backendAddress.rfind(':');
  if (colon == std::string::npos) fail("no port in " + backendAddress);
  auto host = asio::ip::make_address(backendAddress.substr(0, colon), ec);
  if (ec) fail("backend " + backendAddress + ": " + ec.message());
  s.backend = tcp::endpoint(host, static_cast<unsigned short>(std::stoi(backendAddress.substr(colon + 1))));

  s.tls.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1);
  s.tls.use_certificate_chain(asio::buffer(certificates.serverCertificatePem), ec);
  if (!ec) s.tls.use_private_key(asio::buffer(certificates.serverKeyPem), asio::ssl::context::pem, ec);
  if (ec) fail("certificate: " + ec.message());

  tcp::endpoint listen(asio::ip::make_address("127.0.0.1"), 0);
  s.acceptor.open(listen.protocol(), ec);
  if (!ec) s.acceptor.bind(listen, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fail("listen: " + ec.message());
  s.address = "127.0.0.1:" + std::to_string(s.acceptor.local_endpoint().port());
  s.accept();
  s.thread = std::thread([&s] { s.io.run(); });
}

TlsRelay::~TlsRelay() {
  // Stopping the loop drops every pending operation; the sessions' sockets close as their
  // handlers are destroyed with the io_context.
  state_->io.stop();
  state_->thread.join();
}

const std::string& TlsRelay::address() const { return state_->address; }

}  // namespace testing_support
