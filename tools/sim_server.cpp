// The simulator's listener, TLS set-up and the per-connection serve loop.
#include "tools/sim_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

// Receives through gSOAP's own function and keeps a copy of the bytes.
size_t captureRecv(struct soap* ctx, char* buf, size_t len) {
    // ctx->user is the Exchange that serve() installs before it swaps these hooks in, and recv is
    // the function they replaced.
    auto* ex = static_cast<Exchange*>(ctx->user);
    const size_t n = ex->recv(ctx, buf, len);
    // Only the n bytes actually received are kept; serve() clears raw before each request, so raw
    // holds the current request's head and body.
    ex->raw.append(buf, n);
    return n;
}

// Sends through gSOAP's own function; an answer the scenario cuts short
// stops after its allowance of bytes and the connection is reset.
int cuttingSend(struct soap* ctx, const char* buf, size_t len) {
    auto* ex = static_cast<Exchange*>(ctx->user);
    if (ex->resetAfter < 0) return ex->send(ctx, buf, len);
    // Example: with resetAfter 100, a first 60-byte send goes out whole and leaves 40. A second
    // 60-byte send passes 40 bytes, sets reset and reports SOAP_EOF.
    const size_t allowed = std::min(len, static_cast<size_t>(ex->resetAfter));
    ex->resetAfter -= static_cast<long>(allowed);
    // An allowance of 0 sends nothing at all and goes straight to the reset.
    if (allowed > 0 && ex->send(ctx, buf, allowed) != SOAP_OK) return SOAP_EOF;
    if (allowed == len) return SOAP_OK;
    // serve() sees this flag and closes with SO_LINGER zero, which sends the reset.
    ex->reset = true;
    return SOAP_EOF;
}

int keyPassword(char* buf, int size, int, void* userdata) {
    const std::string& pw = *static_cast<const std::string*>(userdata);
    // At most `size` bytes are copied and no terminator is added; OpenSSL takes the returned count
    // as the password length.
    const int n = static_cast<int>(pw.size()) < size ? static_cast<int>(pw.size()) : size;
    pw.copy(buf, static_cast<size_t>(n));
    return n;
}

std::string sslError(const std::string& what) {
    char text[256] = "";
    // Only the oldest error in OpenSSL's queue is reported.
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return what + ": " + text;
}

// Writes the port through a temporary file and a rename, so that a reader
// never sees a partial number.
bool writePortFile(const std::string& path, int port) {
    const std::string tmp = path + ".tmp";
    {
        // The inner scope closes the stream before the rename, so the renamed file holds the whole
        // number.
        std::ofstream out(tmp, std::ios::trunc);
        out << port << "\n";
        if (!out) return false;
    }
    return rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

Server::Server(const ServerOptions& options, Scenario& scenario, Recorder& recorder,
               const std::atomic<bool>& stop)
    : options_(options), scenario_(scenario), handler_(scenario, recorder, stop), stop_(stop) {}

Server::~Server() {
    // Joins every connection thread, so those threads must end on the stop flag before destruction
    // can finish.
    reap(true);
}

bool Server::start(std::string& error) {
    master_ = crm::newContext(SOAP_IO_KEEPALIVE | SOAP_C_UTFSTRING);
    if (!master_) {
        error = "cannot create the SOAP context";
        return false;
    }
    struct soap* m = master_.get();
    m->bind_flags = SO_REUSEADDR;  // a restarted simulator gets its port back
    m->accept_timeout = -200000;   // 200 ms: the stop flag is looked at in between
    m->send_timeout = m->recv_timeout = 30;
    if (!options_.certFile.empty()) {
        // No files are passed here; the certificate chain and key are loaded into the SSL_CTX
        // below, so the chain file and the password callback can be used.
        if (soap_ssl_server_context(m, SOAP_SSL_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, "zelvan-crm-sim") != SOAP_OK ||
            m->ctx == nullptr) {
            error = "cannot set up TLS: " + crm::faultString(m);
            return false;
        }
        SSL_CTX* tls = m->ctx;
        if (SSL_CTX_use_certificate_chain_file(tls, options_.certFile.c_str()) != 1) {
            error = sslError("cannot read the certificate " + options_.certFile);
            return false;
        }
        SSL_CTX_set_default_passwd_cb(tls, keyPassword);
        SSL_CTX_set_default_passwd_cb_userdata(tls, &options_.keyPassword);
        // Without a key file the key is read from the certificate file, which then has to hold
        // both.
        const std::string& key = options_.keyFile.empty() ? options_.certFile : options_.keyFile;
        if (SSL_CTX_use_PrivateKey_file(tls, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(tls) != 1) {
            error = sslError("cannot use the key " + key);
            return false;
        }
    }
    // The last argument is the listen backlog.
    if (!soap_valid_socket(soap_bind(m, options_.host.c_str(), options_.port, 64))) {
        error = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) + ": " +
                crm::faultString(m);
        return false;
    }
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // The bound port is read back from the socket, so a requested port of 0, which the system
    // replaces with a free one, is still reported correctly.
    if (getsockname(m->master, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port_ = addr.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    }
    if (!options_.portFile.empty() && !writePortFile(options_.portFile, port_)) {
        error = "cannot write the port file " + options_.portFile;
        return false;
    }
    return true;
}

void Server::reap(bool all) {
    for (auto it = connections_.begin(); it != connections_.end();) {
        // Finished threads have already left serve(), so joining them does not block. With all
        // set, this waits for threads that are still running.
        if (all || (*it)->done) {
            if ((*it)->thread.joinable()) (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void Server::run() {
    struct soap* m = master_.get();
    while (!stop_) {
        reap(false);
        // At the connection cap nothing is accepted; the loop sleeps briefly and reaps again.
        if (static_cast<int>(connections_.size()) >= options_.maxConnections) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        if (!soap_valid_socket(soap_accept(m))) {
            // A time-out comes back with no system error; anything else
            // (for example no file descriptors left) is waited out.
            if (m->errnum != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // The copy serves the new connection on its own thread, while m keeps only the listening
        // socket.
        crm::SoapPtr ctx = crm::copyContext(m);
        if (!ctx) {
            // The accepted socket is still on m, so it is closed there.
            soap_force_closesock(m);
            continue;
        }
        m->socket = SOAP_INVALID_SOCKET;  // the copy owns the connection now
        // While the scenario is "down", each connection is closed right after accept.
        if (scenario_.down()) {
            soap_force_closesock(ctx.get());
            continue;
        }
        auto c = std::make_unique<Connection>();
        Connection* conn = c.get();
        const unsigned number = ++accepted_;
        // The thread owns the context. It frees the context before setting done, so reap() never
        // joins a thread that still holds one. conn stays valid because connections_ keeps it
        // until the join.
        conn->thread = std::thread([this, conn, number, ctx = std::move(ctx)]() mutable {
            serve(ctx.get(), number);
            ctx.reset();
            conn->done = true;
        });
        connections_.push_back(std::move(c));
    }
    reap(true);
}

bool Server::waitForRequest(struct soap* ctx) {
    const auto idleUntil = Clock::now() + std::chrono::seconds(options_.idleSeconds);
    // The wait runs in 200 ms slices so that a stop is noticed within one slice.
    while (!stop_ && Clock::now() < idleUntil) {
        // TLS may already hold decrypted bytes that poll on the socket cannot see.
        if (ctx->ssl != nullptr && SSL_pending(ctx->ssl) > 0) return true;
        pollfd p{ctx->socket, POLLIN, 0};
        const int r = poll(&p, 1, 200);
        if (r > 0) return true;  // data, or the peer closed: gSOAP will see which
        // An interrupted poll is retried; any other poll error ends the connection.
        if (r < 0 && errno != EINTR) return false;
    }
    return false;
}

void Server::serve(struct soap* ctx, unsigned connection) {
    Exchange ex;
    ex.connection = connection;
    ctx->user = &ex;
    ex.recv = ctx->frecv;
    // The hooks are installed before the TLS accept, so handshake bytes also pass through them;
    // raw is cleared before each request.
    ctx->frecv = captureRecv;
    ex.send = ctx->fsend;
    ctx->fsend = cuttingSend;
    // ctx->ctx is set only when start() configured TLS on the master context this one was copied
    // from.
    if (ctx->ctx != nullptr && soap_ssl_accept(ctx) != SOAP_OK) {
        soap_force_closesock(ctx);
        return;
    }
    Services services(ctx, handler_, ex);
    // keep_alive counts down the requests left on this connection. It starts one above
    // max_keep_alive because it is decremented before the first request. With max_keep_alive 0 it
    // stays 1 and is never decremented.
    ctx->keep_alive = ctx->max_keep_alive + 1;
    do {
        if (ctx->keep_alive > 0 && ctx->max_keep_alive > 0) ctx->keep_alive--;
        if (!waitForRequest(ctx) || scenario_.down()) break;
        // Per-request state is reset so that a drop or cut from the last answer does not carry
        // over.
        ex.raw.clear();
        ex.drop = false;
        ex.resetAfter = -1;
        ex.reset = false;
        // Read the envelope with every prefix known; the service that takes
        // the request switches to its own table.
        soap_set_namespaces(ctx, allNamespaces());
        if (soap_begin_serve(ctx) != SOAP_OK) break;
        const int rc = services.dispatch();
        // A reset is checked before a drop, because a cut answer has already sent part of its
        // bytes.
        if (ex.reset) {
            // Unsent bytes are discarded and the peer gets a reset (RST).
            const linger abort{1, 0};
            setsockopt(ctx->socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            break;
        }
        if (ex.drop) break;
        if (rc == SOAP_NO_METHOD) {
            handler_.recordUnknown(ctx, ex);
            // The request's header is still on the context and would otherwise be echoed in the
            // fault.
            ctx->header = nullptr;
            soap_send_fault(ctx);
        } else if (rc != SOAP_OK && rc < SOAP_STOP) {
            soap_send_fault(ctx);
        }
        soap_destroy(ctx);
        soap_end(ctx);
        // The arena is cleared only after the reply that points into it has been sent.
        ex.arena.clear();
    } while (ctx->keep_alive && !stop_);
    soap_destroy(ctx);
    soap_end(ctx);
    ex.arena.clear();
    soap_force_closesock(ctx);
    // ex is a local that is about to go out of scope, so the context must not keep pointing at it.
    ctx->user = nullptr;
}

}  // namespace sim
