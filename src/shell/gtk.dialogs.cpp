// Native dialogs: the page's alert and confirm, and the open-file dialog.
#include "shell/gtk.impl.hpp"

namespace zorvi::shell {

// Shows the page's alert or confirm without blocking the main loop; the page's script waits until
// the dialog is closed in the response handler. Other kinds, such as prompt, return FALSE and are
// left to WebKit.
gboolean Shell::Impl::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    // The message goes through "%s" so that a percent sign in the page's text is not read as a
    // format directive.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_DESTROY_WITH_PARENT,
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), gtk_window_get_title(GTK_WINDOW(w->window)));
    gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
    // Enter accepts, as in a browser's own dialog.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    // This reference keeps the dialog open after the function returns; the response handler closes
    // it and gives the reference back.
    webkit_script_dialog_ref(dialog);
    g_signal_connect(
        box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer data) {
            auto* script = static_cast<WebKitScriptDialog*>(data);
            if (webkit_script_dialog_get_dialog_type(script) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
                // Only OK confirms: Cancel, Escape or closing the box counts as a refusal.
                webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
            }
            webkit_script_dialog_close(script);
            webkit_script_dialog_unref(script);
            gtk_widget_destroy(GTK_WIDGET(box));
        }),
        dialog);
    gtk_widget_show(box);
    return TRUE;
}

// Answers with null when the user cancels, one path as a string for a single choice, or an array
// when `multiple` is set, even if only one file was picked.
void Shell::Impl::open_file_dialog(Window* w, const json& args, const ReplyHandle& reply) {
    // One at a time per window: a page that asks again meanwhile is turned away
    // at once, so that it cannot stack dialogs that hold up the main thread.
    if (w->file_dialog_open) {
        reply->answer(std::unexpected(std::string("a file dialog is already open in this window")));
        return;
    }
    // The arguments were checked; null is the same as omitted.
    const auto given = [&args](const char* key) -> const json* {
        const auto it = args.find(key);
        return it == args.end() || it->is_null() ? nullptr : &*it;
    };
    const json* multiple_arg = given("multiple");
    const bool multiple = multiple_arg && multiple_arg->get<bool>();
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, GTK_WINDOW(w->window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), multiple);
    if (const json* filters = given("filters")) {
        for (const auto& entry : *filters) {
            const auto name = entry.find("name");
            const auto extensions = entry.find("extensions");
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, name != entry.end() && name->is_string()
                                                 ? name->get_ref<const std::string&>().c_str()
                                                 : "");
            if (extensions != entry.end() && extensions->is_array()) {
                for (const auto& ext : *extensions) {
                    const std::string& e = ext.get_ref<const std::string&>();
                    // "png" becomes the pattern "*.png", while "*" stays as it is, since "*.*"
                    // would hide files without a dot.
                    gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
                }
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
        }
    }
    // What the response handler needs once this function has returned. The signal's closure owns
    // it and deletes it when the chooser goes. `window` is a plain pointer, so the window record
    // must outlive the dialog.
    struct Pending {
        ReplyHandle reply;
        bool multiple;
        Window* window;
    };
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* pending = static_cast<Pending*>(data);
            json result = nullptr;
            if (response == GTK_RESPONSE_ACCEPT) {
                // GTK hands over both the list and its strings; the paths are copied into the JSON
                // array before both are freed.
                GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                json paths = json::array();
                for (GSList* it = files; it; it = it->next)
                    paths.push_back(static_cast<char*>(it->data));
                g_slist_free_full(files, g_free);
                if (pending->multiple) {
                    result = paths;
                } else if (!paths.empty()) {
                    result = paths.front();
                }
            }
            // Cleared before the answer, so that a page that asks again on receiving it is not
            // turned away.
            pending->window->file_dialog_open = false;
            pending->reply->answer(result);
            // Gives up the reference from gtk_file_chooser_native_new. `pending` goes with the
            // chooser, so it must not be used after this.
            g_object_unref(dialog);
        }),
        new Pending{reply, multiple, w},
        [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags{});
    // Set only after the filters are built: an exception up there becomes a rejection in receive,
    // and the window can still open a dialog later.
    w->file_dialog_open = true;
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace zorvi::shell
