/*
 * Maps status codes to their phrases and builds the short text replies of an error, which go out
 * through whatever ResponseWriter the caller passes.
 */
#include "http/message.h"

namespace http {

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 416:
      return "Requested Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return "";
  }
}

// Call it before a status is set: ReplyBuffer keeps the first one, so a later call could no longer
// change the status and would only add its text to the body.
void plainError(ResponseWriter& w, int status, std::string_view text) {
  Headers& h = w.header();
  // A length set for the intended body, say 100, would not fit the 19 bytes that a not-found reply
  // writes.
  h.del("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  // Has to come before write(), which would otherwise settle the status at 200.
  w.writeHeader(status);
  std::string body(text);
  body += '\n';
  // A peer that went away needs no further answer.
  [[maybe_unused]] platform::Status s = w.write(body);
}

void notFound(ResponseWriter& w) { plainError(w, 404, "404 page not found"); }

}  // namespace http
