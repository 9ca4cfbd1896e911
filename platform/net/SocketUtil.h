#pragma once
// Helpers shared by the link and the port; not part of the layer's interface.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kavlo::net::detail {

// The system's description of an errno value, without the locale and safe on any thread.
std::string errorText(int err);

// Strict dotted-quad IPv4 ("10.0.0.7"); false for anything else.
bool parseIpv4(std::string_view text, in_addr& out);

// Something a remote host can be: a dotted IPv4 address other than 0.0.0.0 and 255.255.255.255, or a
// syntactically valid host name. A text of digits and dots that is no address is refused, so a
// mistyped address is never handed to the name lookup.
bool isUsableRemoteHost(std::string_view text);

// host as an IPv4 address: numeric at once, a name through the system's resolver, which may block
// for as long as its configuration lets it. On failure false, err an errno value and text filled.
bool resolveIpv4(std::string_view host, in_addr& out, int& err, std::string& text);

// Keep-alive times are given in ms, the kernel takes whole seconds: rounded up so that no probe goes
// out earlier than asked, at least 1 s (0 is refused by the kernel), at most the kernel's 32767 s.
int keepAliveSeconds(int ms);

// Puts "a.b.c.d" into buf (at least INET_ADDRSTRLEN bytes) and returns its length.
std::size_t formatIpv4(const in_addr& addr, char* buf, std::size_t size);

}  // namespace kavlo::net::detail
