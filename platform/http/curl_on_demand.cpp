// libcurl and the libraries it brings (TLS, Kerberos, LDAP and more) take several megabytes as
// soon as they are loaded, and many runs never make an HTTP request: an RTMP download, a capture
// that finds nothing. So the library is not linked; these definitions stand in for the libcurl
// functions the session calls, load it on the first call and forward to the real functions.
// Without the library every call fails the way libcurl reports a failure, and so does the
// download that made it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

constexpr const char* LibraryName = "libcurl.so.4";

void* library() {
  static void* const handle = dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <typename Function>
Function* real(const char* name) {
  void* const handle = library();
  return handle == nullptr ? nullptr : reinterpret_cast<Function*>(dlsym(handle, name));
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  static auto* const forward = real<decltype(curl_global_init)>("curl_global_init");
  return forward != nullptr ? forward(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  static auto* const forward = real<decltype(curl_easy_init)>("curl_easy_init");
  return forward != nullptr ? forward() : nullptr;
}

void curl_easy_cleanup(CURL* handle) {
  static auto* const forward = real<decltype(curl_easy_cleanup)>("curl_easy_cleanup");
  if (forward != nullptr) forward(handle);
}

// libcurl's own signatures name an enum before the "...": each enum here is an int, which no
// promotion changes, so va_start is sound with it.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// Every option takes one argument, by the range its number lies in: a long, an object or function
// pointer (passed alike on this platform), or a curl_off_t.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  static auto* const forward = real<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
  if (forward == nullptr) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, option);
  CURLcode result = CURLE_UNKNOWN_OPTION;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = forward(handle, option, va_arg(arguments, long));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = forward(handle, option, va_arg(arguments, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = forward(handle, option, va_arg(arguments, curl_off_t));
  }
  va_end(arguments);
  return result;
}

// Every query takes one pointer to the place its answer goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  static auto* const forward = real<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
  if (forward == nullptr) return CURLE_FAILED_INIT;
  va_list arguments;
  va_start(arguments, info);
  const CURLcode result = forward(handle, info, va_arg(arguments, void*));
  va_end(arguments);
  return result;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
  static auto* const forward = real<decltype(curl_easy_pause)>("curl_easy_pause");
  return forward != nullptr ? forward(handle, bitmask) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
  static auto* const forward = real<decltype(curl_easy_strerror)>("curl_easy_strerror");
  return forward != nullptr ? forward(code) : "libcurl could not be loaded";
}

CURLM* curl_multi_init() {
  static auto* const forward = real<decltype(curl_multi_init)>("curl_multi_init");
  return forward != nullptr ? forward() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  static auto* const forward = real<decltype(curl_multi_cleanup)>("curl_multi_cleanup");
  return forward != nullptr ? forward(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  static auto* const forward = real<decltype(curl_multi_add_handle)>("curl_multi_add_handle");
  return forward != nullptr ? forward(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  static auto* const forward = real<decltype(curl_multi_remove_handle)>("curl_multi_remove_handle");
  return forward != nullptr ? forward(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  static auto* const forward = real<decltype(curl_multi_perform)>("curl_multi_perform");
  return forward != nullptr ? forward(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd extra[], unsigned int extraCount, int timeoutMs, int* ready) {
  static auto* const forward = real<decltype(curl_multi_poll)>("curl_multi_poll");
  return forward != nullptr ? forward(multi, extra, extraCount, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  static auto* const forward = real<decltype(curl_multi_info_read)>("curl_multi_info_read");
  return forward != nullptr ? forward(multi, left) : nullptr;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  static auto* const forward = real<decltype(curl_slist_append)>("curl_slist_append");
  return forward != nullptr ? forward(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  static auto* const forward = real<decltype(curl_slist_free_all)>("curl_slist_free_all");
  if (forward != nullptr) forward(list);
}

CURLU* curl_url() {
  static auto* const forward = real<decltype(curl_url)>("curl_url");
  return forward != nullptr ? forward() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  static auto* const forward = real<decltype(curl_url_cleanup)>("curl_url_cleanup");
  if (forward != nullptr) forward(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  static auto* const forward = real<decltype(curl_url_set)>("curl_url_set");
  return forward != nullptr ? forward(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  static auto* const forward = real<decltype(curl_url_get)>("curl_url_get");
  return forward != nullptr ? forward(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* pointer) {
  static auto* const forward = real<decltype(curl_free)>("curl_free");
  if (forward != nullptr) forward(pointer);
}

}  // extern "C"
