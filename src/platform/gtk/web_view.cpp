#include "platform/gtk/web_view.hpp"

#include <vector>

namespace platform::gtk {
namespace {

// The widgets given a parent while a view is being built.
gboolean note_parent_set(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    auto& adopted = *static_cast<std::vector<Ref<GtkWidget>>*>(data);
    if (auto* child = GTK_WIDGET(g_value_get_object(&params[0])); GTK_IS_TEXT_VIEW(child))
        adopted.push_back(Ref<GtkWidget>::ref(child));
    return TRUE;
}

// The view's hidden text view, held until the view is finalized: WebKit may still reach it until then.
struct HiddenChild {
    Ref<GtkWidget> widget;
};

void take_off(GtkWidget* view, gpointer data) {
    GtkWidget* child = static_cast<HiddenChild*>(data)->widget.get();
    if (gtk_widget_get_parent(child) == view) gtk_widget_unparent(child);
}

}  // namespace

Ref<WebKitWebView> new_web_view(const std::function<gpointer()>& construct) {
    std::vector<Ref<GtkWidget>> adopted;
    const guint parent_set = g_signal_lookup("parent-set", GTK_TYPE_WIDGET);
    const gulong hook = g_signal_add_emission_hook(parent_set, 0, note_parent_set, &adopted, nullptr);
    auto view = Ref<WebKitWebView>::sink(WEBKIT_WEB_VIEW(construct()));
    g_signal_remove_emission_hook(parent_set, hook);
    for (auto& child : adopted) {
        if (gtk_widget_get_parent(child.get()) != GTK_WIDGET(view.get())) continue;
        auto* hidden = new HiddenChild{std::move(child)};
        // The data goes as the view is finalized, after WebKit's own parts of it.
        g_object_set_data_full(G_OBJECT(view.get()), "quormirel-hidden-child", hidden,
                               [](gpointer p) { delete static_cast<HiddenChild*>(p); });
        g_signal_connect(view.get(), "destroy", G_CALLBACK(take_off), hidden);
        break;
    }
    return view;
}

}  // namespace platform::gtk
