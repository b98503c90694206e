// Socket classes and the descriptor-level read/write routines.
#include "common/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "common/log.h"

// errno is read here, so the exception must be built before any other call can change errno.
SocketException::SocketException(const std::string& message, bool incSysMsg) : message_(message) {
    if (incSysMsg) {
        message_.append(": ");
        message_.append(strerror(errno));
    }
}

Socket::Socket(int type, int protocol) : Socket(PF_INET, type, protocol) {}

Socket::Socket(int domain, int type, int protocol) {
    sockDesc = ::socket(domain, type, protocol);
    // The constructor throws when socket() fails, so no object ever holds a negative descriptor
    // from creation.
    if (sockDesc < 0) throw SocketException("Ошибка создания сокета", true);
}

Socket::Socket(int desc) : sockDesc(desc) {}

Socket::~Socket() {
    close();
}

void Socket::close() {
    if (sockDesc >= 0) ::close(sockDesc);
    // Resetting to -1 makes a second close() or the destructor a no-op, instead of closing a
    // descriptor number that may have been reused meanwhile.
    sockDesc = -1;
}

void Socket::setLocalPort(unsigned short localPort) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // INADDR_ANY is an IPv4 address, so this only binds an AF_INET socket.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(localPort);
    if (::bind(sockDesc, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0)
        throw SocketException("Ошибка привязки к номеру порта", true);
}

void Socket::setLocalAddressAndPort(const std::string& address, unsigned short localPort) {
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    sockaddr* addr = nullptr;
    socklen_t len = 0;
    if (inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(localPort);
        addr = reinterpret_cast<sockaddr*>(&v4);
        len = sizeof(v4);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(localPort);
        addr = reinterpret_cast<sockaddr*>(&v6);
        len = sizeof(v6);
    }
    // Text that is neither form throws without system text, because errno then says nothing about
    // this failure.
    if (addr == nullptr || ::bind(sockDesc, addr, len) < 0)
        throw SocketException("Ошибка привязки к номеру порта", addr != nullptr);
}

namespace {

// The port of a socket address of either family.
unsigned short portOf(const sockaddr_storage& addr) {
    // Any family other than AF_INET6 is read as IPv4.
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

// The address text of a socket address: IPv4 dotted (also for an IPv4
// client of an IPv6 socket), else IPv6.
std::string addressOf(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {0};
    if (addr.ss_family == AF_INET6) {
        const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a))
            inet_ntop(AF_INET, a.s6_addr + 12, text, sizeof(text));
        else
            inet_ntop(AF_INET6, &a, text, sizeof(text));
    } else {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text,
                  sizeof(text));
    }
    // The buffer starts zeroed, so a failed inet_ntop returns "".
    return text;
}

}  // namespace

unsigned short Socket::getLocalPort() {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (getsockname(sockDesc, reinterpret_cast<sockaddr*>(&addr), &len) < 0)
        throw SocketException("Ошибка получения порта подключения", true);
    return portOf(addr);
}

void CommunicatingSocket::send(const void* buffer, size_t bufferLen) {
    const char* p = static_cast<const char*>(buffer);
    while (bufferLen > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error, which throws here,
        // instead of a SIGPIPE that would end the process.
        ssize_t n = ::send(sockDesc, p, bufferLen, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SocketException("Ошибка отправки данных", true);
        }
        p += n;
        bufferLen -= static_cast<size_t>(n);
    }
}

ssize_t CommunicatingSocket::recv(void* buffer, size_t bufferLen) {
    ssize_t rtn = ::recv(sockDesc, buffer, bufferLen, 0);
    // Unlike send, any error here, EINTR included, throws at once, and the message carries no
    // system text.
    if (rtn < 0) throw SocketException("Ошибка получения данных", false);
    return rtn;
}

std::string CommunicatingSocket::getForeignAddress() {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (getpeername(sockDesc, reinterpret_cast<sockaddr*>(&addr), &len) < 0)
        throw SocketException("Ошибка получения адреса подключения", true);
    return addressOf(addr);
}

unsigned short CommunicatingSocket::getForeignPort() {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    if (getpeername(sockDesc, reinterpret_cast<sockaddr*>(&addr), &len) < 0)
        throw SocketException("Ошибка получения порта подключения", true);
    return portOf(addr);
}

TCPServerSocket::TCPServerSocket(unsigned short localPort, int queueLen)
    : Socket(SOCK_STREAM, IPPROTO_TCP) {
    try {
        int on = 1;
        setsockopt(sockDesc, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        setLocalPort(localPort);
        setListen(queueLen);
    } catch (...) {
        // Rethrowing after close() leaves the caller only the exception, with no open descriptor.
        close();  // nothing is left open after a failed constructor
        throw;
    }
}

namespace {

int familyOf(const std::string& address) {
    in6_addr v6{};
    // Only text that parses as IPv6 gives an IPv6 socket; "", IPv4 text and anything else give an
    // IPv4 socket.
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 ? PF_INET6 : PF_INET;
}

}  // namespace

TCPServerSocket::TCPServerSocket(const std::string& address, unsigned short localPort, int queueLen)
    : Socket(familyOf(address), SOCK_STREAM, IPPROTO_TCP) {
    try {
        int on = 1;
        setsockopt(sockDesc, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        // With an empty address the socket is IPv4 (see familyOf), so binding to every IPv4
        // address matches its family.
        if (address.empty())
            setLocalPort(localPort);
        else
            setLocalAddressAndPort(address, localPort);
        setListen(queueLen);
    } catch (...) {
        close();
        throw;
    }
}

void TCPServerSocket::setListen(int queueLen) {
    if (::listen(sockDesc, queueLen) < 0)
        throw SocketException("Ошибка установки ожидания соединений", true);
}

std::unique_ptr<TCPSocket> TCPServerSocket::accept() {
    int newConnSD;
    do {
        // Interrupted waits are retried; the peer's address is not taken here, and
        // getForeignAddress asks for it later.
        newConnSD = ::accept(sockDesc, nullptr, nullptr);
    } while (newConnSD < 0 && errno == EINTR);
    if (newConnSD < 0) throw SocketException("Ошибка принятия поключения к сокету", true);
    // The returned object owns the descriptor, and destroying it closes the connection.
    return std::make_unique<TCPSocket>(newConnSD);
}

ssize_t writen(int fd, const void* vptr, size_t n) {
    const char* ptr = static_cast<const char*>(vptr);
    size_t nleft = n;
    while (nleft > 0) {
        ssize_t nwritten = ::write(fd, ptr, nleft);
        // A zero-byte write is treated as an error, since retrying it could loop forever.
        if (nwritten <= 0) {
            if (nwritten < 0 && errno == EINTR) continue;
            return -1;
        }
        nleft -= static_cast<size_t>(nwritten);
        ptr += nwritten;
    }
    return static_cast<ssize_t>(n);
}

void Writen(int fd, const void* ptr, size_t nbytes) {
    // The failure is only written to standard error; the caller gets no result and cannot tell.
    if (writen(fd, ptr, nbytes) != static_cast<ssize_t>(nbytes)) consoleLine(1, "Ошибка записи");
}

namespace {

// count is the number of unread bytes left in buf, and ptr points at the next one.
struct ReadAhead {
    int count = 0;
    const char* ptr = nullptr;
    char buf[4096];
};

// One read-ahead buffer per descriptor. The map is guarded only for lookups;
// a descriptor itself is read by one thread at a time.
std::mutex readAheadLock;
std::map<int, ReadAhead>& readAheadBuffers() {
    static std::map<int, ReadAhead> buffers;
    return buffers;
}

ReadAhead& readAheadFor(int fd) {
    std::lock_guard<std::mutex> guard(readAheadLock);
    // operator[] creates an empty buffer on first use; the reference stays valid after the lock is
    // released, because std::map nodes never move when other keys are inserted or erased.
    return readAheadBuffers()[fd];
}

// Reads from the descriptor only when the buffer is empty: it returns 1 with a byte, 0 at end of
// input, or -1 on error, and retries EINTR.
ssize_t readOneByte(int fd, ReadAhead& ra, char* out) {
    if (ra.count <= 0) {
        ssize_t n;
        do {
            n = ::read(fd, ra.buf, sizeof(ra.buf));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return -1;
        if (n == 0) return 0;
        ra.count = static_cast<int>(n);
        ra.ptr = ra.buf;
    }
    ra.count--;
    *out = *ra.ptr++;
    return 1;
}

}  // namespace

ssize_t readline(int fd, void* vptr, size_t maxlen) {
    ReadAhead& ra = readAheadFor(fd);
    char* ptr = static_cast<char*>(vptr);
    // With maxlen 0 there is no room even for the terminating zero, so nothing is written.
    if (maxlen == 0) return 0;
    size_t n;
    // n starts at 1 so that at most maxlen - 1 bytes are stored: with maxlen 5 and input
    // "abcdef\n", "abcd" is stored and 5 is returned; with input "ab\n", 3 is returned.
    for (n = 1; n < maxlen; n++) {
        char c;
        ssize_t rc = readOneByte(fd, ra, &c);
        if (rc == 1) {
            *ptr++ = c;
            if (c == '\n') {
                *ptr = 0;
                return static_cast<ssize_t>(n);
            }
        } else if (rc == 0) {
            // End of input after "ab" stores "ab" and returns 3, a count that includes the
            // terminating zero; end of input before any byte returns 0.
            if (n == 1) {
                *ptr = 0;
                return 0;
            }
            break;
        } else {
            // Bytes already taken from the buffer for this line are lost to the caller on error.
            return -1;
        }
    }
    *ptr = 0;
    return static_cast<ssize_t>(n);
}

ssize_t Readline(int fd, void* ptr, size_t maxlen) {
    ssize_t n = readline(fd, ptr, maxlen);
    if (n < 0) {
        consoleLine(1, "Ошибка считывания строки");
        return -1;
    }
    return n;
}

void readlineForget(int fd) {
    std::lock_guard<std::mutex> guard(readAheadLock);
    // Erasing matters because a later connection may get the same descriptor number and must not
    // read the old connection's bytes.
    readAheadBuffers().erase(fd);
}

size_t readlineBuffered(int fd) {
    std::lock_guard<std::mutex> guard(readAheadLock);
    auto it = readAheadBuffers().find(fd);
    // An unknown descriptor or an empty buffer both report 0.
    return it == readAheadBuffers().end() || it->second.count <= 0
               ? 0
               : static_cast<size_t>(it->second.count);
}
