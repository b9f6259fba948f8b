#pragma once

#include <string>

namespace quillix::http {

// The HTTP statuses this program names, by the names HTTP gives them.
namespace status {
inline constexpr int Ok = 200;
inline constexpr int PartialContent = 206;
inline constexpr int BadRequest = 400;
inline constexpr int Unauthorized = 401;
inline constexpr int Forbidden = 403;
inline constexpr int NotFound = 404;
inline constexpr int MethodNotAllowed = 405;
inline constexpr int RequestTimeout = 408;
inline constexpr int Gone = 410;
inline constexpr int RangeNotSatisfiable = 416;
inline constexpr int TooManyRequests = 429;
inline constexpr int InternalServerError = 500;
inline constexpr int BadGateway = 502;
inline constexpr int ServiceUnavailable = 503;
inline constexpr int GatewayTimeout = 504;
}  // namespace status

inline bool isSuccessStatus(int code) { return code >= 200 && code < 300; }
inline bool isRedirectStatus(int code) { return code >= 300 && code < 400; }
// An answer that is no video but a page about an error, from the server or the client side.
inline bool isErrorStatus(int code) { return code >= 400; }

// A status as people read it: "403 Forbidden", "503 Service Unavailable", or "HTTP 599" for a code
// without a common name.
std::string statusText(int code);

}  // namespace quillix::http
