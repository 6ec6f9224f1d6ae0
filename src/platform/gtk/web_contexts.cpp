#include "platform/gtk/web_contexts.hpp"

#include <brotli/decode.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "os/desktop_log.hpp"
#include "os/private_files.hpp"
#include "platform/gtk/downloads.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "util/fill.hpp"

namespace platform::gtk {

extern const std::uint8_t kIndexHtmlBrotli[];
extern const std::size_t kIndexHtmlBrotliSize;
extern const std::size_t kIndexHtmlSize;

namespace {

constexpr std::string_view kAppHost = "app";

util::Result<std::string> decompress_index() {
    std::string html(kIndexHtmlSize, '\0');
    std::size_t size = html.size();
    auto* out = reinterpret_cast<std::uint8_t*>(html.data());
    if (BrotliDecoderDecompress(kIndexHtmlBrotliSize, kIndexHtmlBrotli, &size, out) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != kIndexHtmlSize)
        return util::fail(std::string("the embedded status page is damaged"));
    return html;
}

void finish_with(WebKitURISchemeRequest* request, int status, const char* type, std::string body) {
    auto* text = new std::string(std::move(body));
    auto bytes = Unique<GBytes, g_bytes_unref>(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text));
    auto stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    auto response = Ref<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Serves the embedded assets; everything else is "not found".
void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto parsed = Unique<GUri, g_uri_unref>(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
    const bool own_host = host && kAppHost == host;
    if (own_host && path && std::strcmp(path, "/index.html") == 0) {
        if (auto html = embedded_index_html())
            return finish_with(request, 200, "text/html; charset=utf-8", std::move(*html));
        else
            return finish_with(request, 500, "text/plain; charset=utf-8", html.error());
    }
    finish_with(request, 404, "text/plain; charset=utf-8", "not found");
}

// The application's own scheme on `context`. Secure: the page is a secure context. Local: pages from the
// network may not load or link it.
void register_app_scheme(WebKitWebContext* context) {
    const std::string scheme(kAppScheme);
    auto* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_asset, nullptr, nullptr);
}

}  // namespace

std::string asset_uri(std::string_view path) {
    return util::fill("{}://{}{}", kAppScheme, kAppHost, path);
}

bool is_app_uri(const char* uri) {
    if (!uri) return false;
    Chars scheme(g_uri_parse_scheme(uri));
    return scheme && kAppScheme == scheme.get();
}

util::Result<std::string> embedded_index_html() {
    static const util::Result<std::string> html = decompress_index();
    return html;
}

namespace {

// The folder of the shell's web process extension: beside the shell in a build tree, in its resource folder
// when installed. Empty when neither has one.
std::string extensions_dir() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error && std::filesystem::is_directory(exe.parent_path() / "web-extensions", error))
        return (exe.parent_path() / "web-extensions").string();
    if (auto resources = resource_dir();
        resources && std::filesystem::is_directory(*resources / "web-extensions", error))
        return (*resources / "web-extensions").string();
    return {};
}

}  // namespace

util::Result<WebKitWebContext*> WebContexts::persistent() {
    if (persistent_) return persistent_.get();
    auto dir = data_dir_();
    if (!dir) return util::fail(dir.error());
    const auto base = *dir / "webkit";
    // Cookies and local storage: the user's console login, for nobody else to read.
    if (auto made = os::make_private_dirs(base); !made)
        return util::fail(util::fill("cannot create {}: {}", base, made.error()));
    // The cache can be thrown away, so it lives with the user's caches; without a cache folder WebKit keeps
    // none on disk. The one earlier versions kept among the data goes once.
    std::error_code gone;
    std::filesystem::remove_all(base / "cache", gone);
    std::string cache;
    if (auto caches = cache_dir(); caches && os::make_private_dirs(*caches)) cache = caches->string();

    const auto data = base.string();
    auto manager = Ref<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                        cache.empty() ? nullptr : cache.c_str(), nullptr));
    persistent_ =
        Ref<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    const auto cookies = (base / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // Before its first web process starts, so every console page runs with it.
    if (const auto extensions = extensions_dir(); !extensions.empty()) {
        webkit_web_context_set_web_extensions_directory(persistent_.get(), extensions.c_str());
        frames_guarded_ = true;
    } else {
        // Nothing would keep another site's frame from the dialogs and print: no page gets them.
        const std::string line = "找不到网页扩展目录：网页的对话框一律按取消作答，只有 Ctrl+P 能打印";
        std::fprintf(stderr, "%s\n", line.c_str());
        desktop::log(*dir, line);
    }
    register_app_scheme(persistent_.get());
    downloads_.ask_before(persistent_.get());
    return persistent_.get();
}

// The status page shares the console's context when there is one, so a single network process serves both
// and none stays behind once the splash has closed.
WebKitWebContext* WebContexts::assets() {
    if (auto shared = persistent()) return *shared;
    if (assets_) return assets_.get();
    assets_ = Ref<WebKitWebContext>::adopt(webkit_web_context_new_ephemeral());
    register_app_scheme(assets_.get());
    downloads_.ask_before(assets_.get());
    return assets_.get();
}

void WebContexts::reset() {
    persistent_.reset();
    assets_.reset();
    filters_.reset();
}

}  // namespace platform::gtk
