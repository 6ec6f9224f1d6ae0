#include "platform/gtk/downloads.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "i18n/i18n.hpp"
#include "platform/gtk/glib_handle.hpp"
#include "platform/gtk/navigation_policy.hpp"
#include "platform/gtk/web_contexts.hpp"
#include "platform/gtk/web_window.hpp"
#include "platform/manifest.hpp"
#include "util/file_name.hpp"
#include "util/fill.hpp"

namespace platform::gtk {
namespace {

constexpr i18n::Texts kDownloading = {"Downloading {}", "正在下载 {}", "正在下載 {}"};
constexpr i18n::Texts kSaved = {"Saved to {}", "已保存到 {}", "已儲存至 {}"};
constexpr i18n::Texts kFailed = {"{} was not downloaded: {}", "{} 下载失败：{}", "{} 下載失敗：{}"};
constexpr i18n::Texts kShort = {"only {} of {} bytes arrived", "只收到 {} / {} 字节",
                                "只收到 {} / {} 位元組"};
constexpr i18n::Texts kCancel = {"Cancel", "取消", "取消"};
constexpr i18n::Texts kClose = {"Close", "关闭", "關閉"};

// What a console view keeps for its downloads.
struct ViewDownloads {
    ViewDownloads() = default;
    ViewDownloads(const ViewDownloads&) = delete;
    ViewDownloads& operator=(const ViewDownloads&) = delete;
    ~ViewDownloads() { show_in(nullptr); }

    // The list goes with its window, in whichever order GTK lets go of it and the view: a weak pointer.
    void show_in(GtkWidget* widget) {
        if (list) g_object_remove_weak_pointer(G_OBJECT(list), reinterpret_cast<gpointer*>(&list));
        list = widget;
        if (list) g_object_add_weak_pointer(G_OBJECT(list), reinterpret_cast<gpointer*>(&list));
    }

    bool asking = false;        // its save dialog is open
    GtkWidget* list = nullptr;  // the downloads shown over the page, or null
};

ViewDownloads& downloads_of(WebKitWebView* view) {
    auto* state = static_cast<ViewDownloads*>(g_object_get_data(G_OBJECT(view), "quormirel-downloads"));
    if (!state) {
        state = new ViewDownloads;
        g_object_set_data_full(G_OBJECT(view), "quormirel-downloads", state,
                               [](gpointer p) { delete static_cast<ViewDownloads*>(p); });
    }
    return *state;
}

}  // namespace

// One download, from the question to its end; lives as long as the download object.
struct Downloads::Job {
    std::set<Job*>* live = nullptr;      // the application's downloads while this one may still write
    WebKitDownload* download = nullptr;  // owns the job
    std::weak_ptr<WebWindow> window;
    i18n::Lang lang;
    Ref<GtkFileChooserNative> chooser;
    bool asking = false;       // holds its window's one save dialog
    bool by_user = false;      // the navigation to it was the user's
    std::string destination;   // the path the user chose
    bool ended = false;        // failed, cancelled or finished
    GtkWidget* row = nullptr;  // its line in the window's list; null once gone
    GtkWidget* label = nullptr;
    GtkWidget* progress = nullptr;
    GtkWidget* button = nullptr;
};

namespace {

using Job = Downloads::Job;

// The download can write no more.
void forget(Job& job) {
    if (job.live) job.live->erase(&job);
    job.live = nullptr;
}

std::string downloads_folder() {
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return dir;
    return g_get_home_dir();
}

std::string file_name_of(const Job& job) {
    if (job.destination.empty()) return "";
    Chars base(g_path_get_basename(job.destination.c_str()));
    return base.get();
}

void stop_asking(Job& job) {
    if (!std::exchange(job.asking, false)) return;
    if (auto window = job.window.lock(); window && window->view())
        downloads_of(window->view()).asking = false;
}

// The partial file goes: WebKit writes into "<name>.wkdownload" beside an empty placeholder under the name
// itself. The name was cleared before the download began, so whatever stands there is the download's.
void remove_partial(Job& job) {
    if (job.destination.empty()) return;
    (void)::unlink((job.destination + ".wkdownload").c_str());
    (void)::unlink(job.destination.c_str());
}

// ---- the list over the page ----

// A line of the list goes, and the list with its last line.
void drop_row(GtkWidget* row) {
    GtkWidget* list = gtk_widget_get_parent(row);
    gtk_widget_destroy(row);
    if (!list) return;
    Unique<GList, g_list_free> left(gtk_container_get_children(GTK_CONTAINER(list)));
    if (!left) gtk_widget_destroy(gtk_widget_get_parent(list));
}

void on_row_button(GtkButton*, gpointer data) {
    auto* download = static_cast<WebKitDownload*>(g_object_get_data(G_OBJECT(data), "quormirel-download"));
    // Running: Cancel. Ended: Close. The cancel drops the row, and with it the row's hold on the download.
    if (download)
        webkit_download_cancel(Ref<WebKitDownload>::ref(download).get());
    else
        drop_row(GTK_WIDGET(data));
}

GtkWidget* list_of(WebWindow& window) {
    auto& state = downloads_of(window.view());
    if (state.list) return state.list;
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_style_context_add_class(gtk_widget_get_style_context(frame), "app-notification");
    gtk_widget_set_halign(frame, GTK_ALIGN_END);
    gtk_widget_set_valign(frame, GTK_ALIGN_END);
    gtk_widget_set_margin_end(frame, 12);
    gtk_widget_set_margin_bottom(frame, 12);
    GtkWidget* list = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_add(GTK_CONTAINER(frame), list);
    gtk_overlay_add_overlay(window.overlay(), frame);
    gtk_widget_show_all(frame);
    state.show_in(list);
    return list;
}

void show_row(Job& job) {
    auto window = job.window.lock();
    if (!window || !window->overlay() || job.row) return;
    job.row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    job.label = gtk_label_new(util::fill(job.lang.pick(kDownloading), file_name_of(job)).c_str());
    gtk_label_set_ellipsize(GTK_LABEL(job.label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(job.label), 60);
    gtk_label_set_xalign(GTK_LABEL(job.label), 0);
    job.progress = gtk_progress_bar_new();
    gtk_widget_set_size_request(job.progress, 160, -1);
    gtk_widget_set_valign(job.progress, GTK_ALIGN_CENTER);
    job.button = gtk_button_new_with_label(std::string(job.lang.pick(kCancel)).c_str());
    gtk_box_pack_start(GTK_BOX(job.row), job.label, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(job.row), job.progress, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(job.row), job.button, FALSE, FALSE, 0);
    // The row holds the download while it runs, so Cancel reaches it.
    g_object_set_data_full(G_OBJECT(job.row), "quormirel-download", g_object_ref(job.download),
                           g_object_unref);
    g_signal_connect(job.button, "clicked", G_CALLBACK(on_row_button), job.row);
    g_signal_connect(job.row, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& gone = *static_cast<Job*>(data);
                         gone.row = gone.label = gone.progress = gone.button = nullptr;
                     }),
                     &job);
    gtk_box_pack_start(GTK_BOX(list_of(*window)), job.row, FALSE, FALSE, 0);
    gtk_widget_show_all(job.row);
}

// The download's end, as its row shows it from now on: a text and Close.
void end_row(Job& job, const std::string& text) {
    if (!job.row) return;
    g_signal_handlers_disconnect_by_data(job.row, &job);
    g_object_set_data(G_OBJECT(job.row), "quormirel-download", nullptr);
    gtk_label_set_text(GTK_LABEL(job.label), text.c_str());
    gtk_widget_set_tooltip_text(job.label, text.c_str());
    gtk_widget_hide(job.progress);
    gtk_button_set_label(GTK_BUTTON(job.button), std::string(job.lang.pick(kClose)).c_str());
    job.row = job.label = job.progress = job.button = nullptr;
}

void forget_row(Job& job) {
    if (!job.row) return;
    g_signal_handlers_disconnect_by_data(job.row, &job);
    drop_row(std::exchange(job.row, nullptr));
    job.label = job.progress = job.button = nullptr;
}

// ---- the download's life ----

void chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto& job = *static_cast<Job*>(data);
    // Keeps the download (and so the job) until this handler is done with both.
    auto download = Ref<WebKitDownload>::ref(job.download);
    Chars path(response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))
                                               : nullptr);
    stop_asking(job);
    if (!path)
        if (auto window = job.window.lock()) window->guard().download_declined(job.by_user);
    if (path) {
        // The dialog has asked before replacing a file. The old name goes first: a link standing there is
        // removed, never written through, and a new one planted meanwhile makes the download fail.
        struct stat st {};
        if (::lstat(path.get(), &st) == 0 && !S_ISDIR(st.st_mode)) (void)::unlink(path.get());
        job.destination = path.get();
        webkit_download_set_allow_overwrite(download.get(), FALSE);
        webkit_download_set_destination(download.get(), path.get());
        show_row(job);
    } else {
        webkit_download_cancel(download.get());
    }
    gtk_native_dialog_destroy(dialog);
    job.chooser.reset();
}

gboolean decide_destination(WebKitDownload*, gchar* suggested, gpointer data) {
    auto& job = *static_cast<Job*>(data);
    auto window = job.window.lock();
    GtkWindow* parent = window ? window->widget() : nullptr;
    // The product's name is its title in every language; GTK words the buttons in the user's.
    const std::string title(manifest::kWindowTitle);
    job.chooser = Ref<GtkFileChooserNative>::adopt(
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    auto* chooser = GTK_FILE_CHOOSER(job.chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_folder(chooser, downloads_folder().c_str());
    gtk_file_chooser_set_current_name(chooser, util::safe_file_name(suggested ? suggested : "").c_str());
    // Not modal: the console keeps its keys and its close button, so quitting works while the user chooses.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(job.chooser.get()), FALSE);
    g_signal_connect(job.chooser.get(), "response", G_CALLBACK(chosen), &job);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(job.chooser.get()));
    // WebKit waits for the destination: nothing is written until the user has chosen.
    return TRUE;
}

void progressed(WebKitDownload* download, GParamSpec*, gpointer data) {
    auto& job = *static_cast<Job*>(data);
    if (!job.progress) return;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(job.progress),
                                  webkit_download_get_estimated_progress(download));
}

// The end of a download that did not succeed: for the desktop log (`why`) and for the user (`shown`).
void report(Job& job, const std::string& why, const std::string& shown) {
    job.ended = true;
    stop_asking(job);
    remove_partial(job);
    forget(job);
    end_row(job, util::fill(job.lang.pick(kFailed), file_name_of(job), shown));
    WebKitURIRequest* request = webkit_download_get_request(job.download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (auto window = job.window.lock()) window->download_failed(util::fill("{}：{}", uri ? uri : "", why));
}

void failed(WebKitDownload* download, GError* error, gpointer data) {
    auto& job = *static_cast<Job*>(data);
    if (job.ended) return;
    // Dropping the row lets go of the download, which owns the job: both stay until this handler is done.
    auto keep = Ref<WebKitDownload>::ref(download);
    if (error && error->domain == WEBKIT_DOWNLOAD_ERROR &&
        error->code == WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER) {
        job.ended = true;
        stop_asking(job);
        remove_partial(job);
        forget(job);
        forget_row(job);
        return;
    }
    const std::string why = error && error->message ? error->message : "";
    report(job, why, why);
}

// The length a response announced for its body as it is written, or 0: a compressed body is announced at its
// compressed length.
guint64 announced_length(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0) return 0;
    return response ? webkit_uri_response_get_content_length(response) : 0;
}

// WebKit finishes a download whose connection closed in order before the announced length arrived; for the
// user it failed.
void finished(WebKitDownload* download, gpointer data) {
    auto& job = *static_cast<Job*>(data);
    if (job.ended) return;
    auto keep = Ref<WebKitDownload>::ref(download);
    const guint64 announced = announced_length(webkit_download_get_response(download));
    const guint64 received = webkit_download_get_received_data_length(download);
    if (announced > 0 && received < announced)
        return report(job,
                      util::fill(i18n::Lang(i18n::Lang::SimplifiedChinese).pick(kShort), received, announced),
                      util::fill(job.lang.pick(kShort), received, announced));
    job.ended = true;
    forget(job);
    end_row(job, util::fill(job.lang.pick(kSaved), job.destination));
}

// Whether the download's own address is of the window's origin (a blob: of it included).
bool own_origin(const WebWindow& window, const char* uri) {
    std::string_view target = uri ? uri : "";
    if (target.starts_with("blob:")) target.remove_prefix(5);
    return same_origin(std::string(target).c_str(), window.own_uri().c_str());
}

void started(WebKitWebContext*, WebKitDownload* download, gpointer live) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    auto window = WebWindow::of_view(view);
    if (!window || window->shows_asset() || !window->overlay()) return webkit_download_cancel(download);
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    auto& state = downloads_of(view);
    const bool by_user = uri && window->guard().made_by_user(uri);
    if (state.asking || !window->guard().download(own_origin(*window, uri), by_user))
        return webkit_download_cancel(download);
    state.asking = true;
    auto* job = new Job;
    job->download = download;
    job->by_user = by_user;
    job->window = window;
    job->lang = i18n::system_lang();
    job->asking = true;
    job->live = static_cast<std::set<Job*>*>(live);
    job->live->insert(job);
    g_object_set_data_full(G_OBJECT(download), "quormirel-download", job, [](gpointer p) {
        auto* gone = static_cast<Job*>(p);
        if (gone->chooser) gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(gone->chooser.get()));
        stop_asking(*gone);
        forget(*gone);
        forget_row(*gone);
        delete gone;
    });
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), job);
    g_signal_connect(download, "notify::estimated-progress", G_CALLBACK(progressed), job);
    g_signal_connect(download, "failed", G_CALLBACK(failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(finished), job);
}

}  // namespace

Downloads::~Downloads() {
    cancel_all();
}

void Downloads::ask_before(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(started), &live_);
}

void Downloads::cancel_all() {
    const auto jobs = live_;
    for (Job* job : jobs) {
        // The download owns the job; the cancel may let WebKit drop it.
        auto keep = Ref<WebKitDownload>::ref(job->download);
        job->ended = true;
        forget(*job);
        remove_partial(*job);
        webkit_download_cancel(job->download);
        // WebKit may create the file before the cancel reaches it.
        remove_partial(*job);
    }
}

}  // namespace platform::gtk
