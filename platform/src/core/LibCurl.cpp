// libcurl, loaded when the first of its functions is called: the layer links
// it by name only, so that a process that never downloads anything never
// maps libcurl and the libraries it brings (TLS, SSH, LDAP, Kerberos...).
//
// The layer's code calls libcurl's functions as declared by <curl/curl.h>;
// the definitions below (hidden, like everything of the layer that is not
// its interface) bind each one on first use to libcurl's own through dlsym.
// When libcurl cannot be loaded, every function answers as libcurl does when
// it cannot start anything (no handle, CURLE_FAILED_INIT...), so each caller
// takes its own failure path. A function of libcurl that the layer starts to
// call gets its line here.
#define CURL_DISABLE_TYPECHECK 1  // the definitions of the checked functions themselves
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

// libcurl's file name as the dynamic loader knows it (its soname, the same
// since libcurl 7.16).
constexpr char kLibCurl[] = "libcurl.so.4";

struct Functions {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_pause)(CURL*, int);
    CURLM* (*multi_init)();
    CURLMcode (*multi_cleanup)(CURLM*);
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    void (*free_block)(void*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
};

template <typename Fn>
bool Bind(void* library, const char* name, Fn*& fn) {
    fn = reinterpret_cast<Fn*>(dlsym(library, name));
    return fn != nullptr;
}

// The functions of libcurl, or null when it or one of them is missing.
// Loaded once; never unloaded (transfers may run until the process ends).
const Functions* Curl() {
    static Functions functions{};
    static const Functions* loaded = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        void* library = dlopen(kLibCurl, RTLD_NOW | RTLD_LOCAL);
        if (!library) return;
        Functions& f = functions;
        const bool all = Bind(library, "curl_global_init", f.global_init) &&
                         Bind(library, "curl_easy_init", f.easy_init) &&
                         Bind(library, "curl_easy_cleanup", f.easy_cleanup) &&
                         Bind(library, "curl_easy_setopt", f.easy_setopt) &&
                         Bind(library, "curl_easy_getinfo", f.easy_getinfo) &&
                         Bind(library, "curl_easy_perform", f.easy_perform) &&
                         Bind(library, "curl_easy_pause", f.easy_pause) &&
                         Bind(library, "curl_multi_init", f.multi_init) &&
                         Bind(library, "curl_multi_cleanup", f.multi_cleanup) &&
                         Bind(library, "curl_multi_add_handle", f.multi_add_handle) &&
                         Bind(library, "curl_multi_remove_handle", f.multi_remove_handle) &&
                         Bind(library, "curl_multi_perform", f.multi_perform) &&
                         Bind(library, "curl_multi_poll", f.multi_poll) &&
                         Bind(library, "curl_multi_info_read", f.multi_info_read) &&
                         Bind(library, "curl_slist_append", f.slist_append) &&
                         Bind(library, "curl_slist_free_all", f.slist_free_all) &&
                         Bind(library, "curl_free", f.free_block) && Bind(library, "curl_url", f.url) &&
                         Bind(library, "curl_url_cleanup", f.url_cleanup) &&
                         Bind(library, "curl_url_get", f.url_get) && Bind(library, "curl_url_set", f.url_set);
        if (all) loaded = &functions;
    });
    return loaded;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const Functions* f = Curl();
    return f ? f->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const Functions* f = Curl();
    return f ? f->easy_init() : nullptr;
}

// A handle exists only when libcurl was loaded; so do the lists and texts
// the cleanup functions below release.
void curl_easy_cleanup(CURL* handle) {
    if (const Functions* f = Curl()) f->easy_cleanup(handle);
}

// The value's type follows from the option's range, as libcurl reads it:
// long, then object pointers, function pointers, curl_off_t and blobs.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const Functions* f = Curl();
    if (!f) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = f->easy_setopt(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = f->easy_setopt(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        result = f->easy_setopt(handle, option, va_arg(args, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = f->easy_setopt(handle, option, va_arg(args, curl_off_t));
    } else {
        result = f->easy_setopt(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    const Functions* f = Curl();
    if (!f) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void* out = va_arg(args, void*);
    va_end(args);
    return f->easy_getinfo(handle, info, out);
}

CURLcode curl_easy_perform(CURL* handle) {
    const Functions* f = Curl();
    return f ? f->easy_perform(handle) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_pause(CURL* handle, int bitmask) {
    const Functions* f = Curl();
    return f ? f->easy_pause(handle, bitmask) : CURLE_FAILED_INIT;
}

CURLM* curl_multi_init() {
    const Functions* f = Curl();
    return f ? f->multi_init() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const Functions* f = Curl();
    return f ? f->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    const Functions* f = Curl();
    return f ? f->multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    const Functions* f = Curl();
    return f ? f->multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const Functions* f = Curl();
    return f ? f->multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeoutMs, int* ready) {
    const Functions* f = Curl();
    return f ? f->multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    const Functions* f = Curl();
    return f ? f->multi_info_read(multi, queued) : nullptr;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    const Functions* f = Curl();
    return f ? f->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
    if (const Functions* f = Curl()) f->slist_free_all(list);
}

void curl_free(void* p) {
    if (const Functions* f = Curl()) f->free_block(p);
}

CURLU* curl_url() {
    const Functions* f = Curl();
    return f ? f->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
    if (const Functions* f = Curl()) f->url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** out, unsigned int flags) {
    const Functions* f = Curl();
    return f ? f->url_get(url, part, out, flags) : CURLUE_BAD_HANDLE;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
    const Functions* f = Curl();
    return f ? f->url_set(url, part, text, flags) : CURLUE_BAD_HANDLE;
}

}  // extern "C"
