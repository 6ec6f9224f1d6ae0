// A small window that offers one URL for dragging, as a file manager or a browser would: the end-to-end tests
// drag it with the pointer onto the shell's windows. Usage: qm_drag_source URL
#include <gtk/gtk.h>

namespace {

const char* g_url = nullptr;

void give(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint info, guint, gpointer) {
    if (info == 0) {
        const gchar* uris[] = {g_url, nullptr};
        gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
    } else {
        gtk_selection_data_set_text(data, g_url, -1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 2) return 2;
    g_url = argv[1];
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 120);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new(g_url));
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0},
                                {const_cast<gchar*>("text/plain"), 0, 1}};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 2, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(box, "drag-data-get", G_CALLBACK(give), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
