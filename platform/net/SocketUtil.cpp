/*
 * Turns host texts and times into what the socket calls take, and error codes and addresses back
 * into text. The host check and the lookup both try the dotted form first, so the system resolver
 * is asked only about a text that passes as a host name. The functions share no state.
 */
#include "platform/net/SocketUtil.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace kavlo::net::detail {

std::string errorText(int err) {
    const char* desc = ::strerrordesc_np(err);
    // A number the system does not know gives null; the text is then built from it, such as "Error
    // 9999".
    if (desc) return desc;
    return "Error " + std::to_string(err);
}

bool parseIpv4(std::string_view text, in_addr& out) {
    char buf[INET_ADDRSTRLEN];
    if (text.empty() || text.size() >= sizeof buf) return false;
    std::memcpy(buf, text.data(), text.size());
    buf[text.size()] = '\0';
    return ::inet_pton(AF_INET, buf, &out) == 1;
}

namespace {

bool isDigitsAndDots(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

bool isValidHostName(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);  // fully qualified form
    if (name.empty() || name.size() > 253) return false;
    std::size_t labelLength = 0;
    char previous = '.';
    for (char c : name) {
        if (c == '.') {
            if (labelLength == 0 || previous == '-') return false;
            labelLength = 0;
        } else {
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
            // A hyphen may stand inside a label but not begin it; "a-.b" is refused at the dot,
            // through the previous character.
            if (!alnum && !(c == '-' && labelLength > 0)) return false;
            if (++labelLength > 63) return false;
        }
        previous = c;
    }
    return previous != '-';
}

}  // namespace

bool isUsableRemoteHost(std::string_view text) {
    in_addr addr{};
    if (parseIpv4(text, addr)) {
        // 0.0.0.0 would reach this machine's own listeners; the limited broadcast has no peer.
        return addr.s_addr != htonl(INADDR_ANY) && addr.s_addr != htonl(INADDR_BROADCAST);
    }
    if (isDigitsAndDots(text)) return false;
    return isValidHostName(text);
}

bool resolveIpv4(std::string_view host, in_addr& out, int& err, std::string& text) {
    if (parseIpv4(host, out)) return true;
    if (!isUsableRemoteHost(host)) {
        err = EDESTADDRREQ;
        text = "Invalid host address";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string name(host);
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0 || !list) {
        // getaddrinfo has error codes of its own that are not errno values, so err gets a fixed
        // one and the text carries the detail.
        err = EHOSTUNREACH;
        text = std::string("Host lookup failed: ") + ::gai_strerror(rc);
        return false;
    }
    bool found = false;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(&out, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, sizeof out);
            found = true;
            break;
        }
    }
    ::freeaddrinfo(list);
    if (!found) {
        err = EHOSTUNREACH;
        text = "Host lookup gave no IPv4 address";
    }
    return found;
}

int keepAliveSeconds(int ms) {
    if (ms <= 1000) return 1;
    // 1000 has already given 1; 1001 gives 2000 / 1000 = 2. The sum needs 64 bits because a value
    // near INT_MAX plus 999 would overflow an int.
    const long long seconds = (static_cast<long long>(ms) + 999) / 1000;
    return seconds > 32767 ? 32767 : static_cast<int>(seconds);
}

std::size_t formatIpv4(const in_addr& addr, char* buf, std::size_t size) {
    if (size < INET_ADDRSTRLEN || !::inet_ntop(AF_INET, &addr, buf, static_cast<socklen_t>(size))) {
        if (size) buf[0] = '\0';
        return 0;
    }
    return std::strlen(buf);
}

}  // namespace kavlo::net::detail
