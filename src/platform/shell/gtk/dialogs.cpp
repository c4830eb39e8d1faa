// The native dialogs: file choosers and messages. Every dialog is answered from its "response"
// signal, so the main loop keeps running (no nested gtk_dialog_run) and the window keeps drawing
// and answering the page meanwhile.
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/log.h"
#include "platform/shell/gtk/main_loop.h"
#include "platform/shell/gtk/shell_impl.h"
#include "platform/shell/gtk/window.h"

namespace corvu::shell::gtk {
namespace {

// Shows message boxes and file choosers on the main thread and passes the user's answer to a
// callback as JSON. pick_save_path and pick_folder only fill in a request; pick_path posts it to
// the main loop, where show_dialog builds the widget, and waits on a future until the response
// handler has called back. The answer is null for a cancelled chooser, true for a message, one
// string for a single pick and an array for a multiple one. Filter extensions come without a dot:
// "png" becomes "*.png".
void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// One open dialog, owned by its "response" handler.
struct OpenDialog {
  bool chooser = true;
  // Decides the shape of the answer: when set, even one picked file comes back in an array.
  bool multiple = false;
  std::function<void(OrderedJson)> done;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  // Takes back the ownership that show_dialog released into the signal, so the record is freed on
  // every way out. This relies on one response per dialog; destroying the widget below ends the
  // signal.
  std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
  // Starts as JSON null and stays so when a chooser is cancelled or closed.
  OrderedJson answer;
  if (!open->chooser) {
    // Any response counts for a message, closing its window included.
    answer = true;
  } else if (response == GTK_RESPONSE_ACCEPT) {
    // Locations, not only local files: a remote pick comes back as its address, which the caller
    // refuses with a sentence instead of taking it for a cancel.
    std::vector<std::string> paths;
    GSList* uris = gtk_file_chooser_get_uris(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = uris; it; it = it->next) {
      auto* uri = static_cast<char*>(it->data);
      if (gchar* local = g_filename_from_uri(uri, nullptr, nullptr)) {
        paths.emplace_back(local);
        g_free(local);
      } else {
        paths.emplace_back(uri);
      }
      // The chooser hands over both the strings and the list: each string is freed here, the list
      // nodes after the loop.
      g_free(uri);
    }
    g_slist_free(uris);
    if (open->multiple)
      answer = paths;
    else if (!paths.empty())
      answer = paths.front();
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  open->done(std::move(answer));
}

}  // namespace

void GtkShell::Impl::show_dialog(std::string_view caller_label, const DialogRequest& r,
                                 std::function<void(OrderedJson)> done) {
  assert_main_thread();
  auto it = windows.find(caller_label);
  // An unknown label is no error; the dialog then opens without a parent window.
  GtkWindow* parent = it != windows.end() ? it->second->window_ : nullptr;
  GtkWidget* dialog = nullptr;
  auto open = std::make_unique<OpenDialog>();
  if (r.kind == DialogRequest::Kind::message) {
    GtkMessageType type = r.message_kind == "error"     ? GTK_MESSAGE_ERROR
                          : r.message_kind == "warning" ? GTK_MESSAGE_WARNING
                                                        : GTK_MESSAGE_INFO;
    // The message goes in as an argument of "%s", so a '%' in it is shown and not read as a
    // format.
    dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", r.message.c_str());
    if (!r.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
    open->chooser = false;
  } else {
    const bool save = r.kind == DialogRequest::Kind::save;
    GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = r.title.empty() ? (save ? "Save" : "Open") : r.title;
    dialog = gtk_file_chooser_dialog_new(title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                         save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    std::filesystem::path dp(r.default_path);
    if (save) {
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      // "/tmp/report.pdf" gives the name "report.pdf" and the folder "/tmp". A bare "report.pdf"
      // has no parent path and leaves the chooser's folder alone.
      if (!dp.filename().empty()) gtk_file_chooser_set_current_name(chooser, dp.filename().c_str());
      if (!dp.parent_path().empty()) gtk_file_chooser_set_current_folder(chooser, dp.parent_path().c_str());
    } else if (!r.default_path.empty()) {
      // When opening, the whole default path is taken as the folder.
      gtk_file_chooser_set_current_folder(chooser, r.default_path.c_str());
    }
    open->multiple = r.multiple && !save;
    gtk_file_chooser_set_select_multiple(chooser, open->multiple);
    // With local-only left on, the chooser would keep to local files and the handler could not
    // return a remote address.
    gtk_file_chooser_set_local_only(chooser, FALSE);
    add_filters(chooser, r.filters);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  }
  open->done = std::move(done);
  // From here the handler owns the record, so its fields must all be set before this line.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), open.release());
  gtk_widget_show(dialog);
}

std::optional<std::string> GtkShell::Impl::pick_path(DialogRequest request) {
  // The chooser answers from its response signal on the main loop; this (worker) thread waits for
  // the user as long as it takes, the window goes on meanwhile.
  if (on_main_thread() || !loop_running()) {
    // Waiting on the main thread would block the very loop that has to deliver the response, and
    // without a loop the posted work would not run, so both cases return at once.
    log::error(kShellLogTarget, "[corvu-os] A native chooser was asked for on the main thread or without a main loop");
    return std::nullopt;
  }
  // Shared because std::function needs a callable it can copy, and a promise can only be moved.
  auto answer = std::make_shared<std::promise<OrderedJson>>();
  auto chosen = answer->get_future();
  post_to_main([this, request = std::move(request), answer] {
    // The focused window is looked up inside the posted task, so window state is read on the main
    // thread and as it is when the dialog opens.
    GtkWindowHandle* parent = focused_window();
    show_dialog(parent ? parent->label_ : std::string(), request,
                [answer](OrderedJson value) { answer->set_value(std::move(value)); });
  });
  OrderedJson value = chosen.get();
  // The null of a cancelled chooser ends here as nullopt. A remote pick is a string too and is
  // returned as its address.
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> GtkShell::Impl::pick_save_path(std::string_view default_name,
                                                          const std::vector<FileFilter>& filters) {
  DialogRequest r;
  r.kind = DialogRequest::Kind::save;
  r.title = "Save";
  r.default_path = std::string(default_name);
  r.filters = filters;
  return pick_path(std::move(r));
}

std::optional<std::string> GtkShell::Impl::pick_folder() {
  DialogRequest r;
  r.kind = DialogRequest::Kind::open;
  // Makes show_dialog choose the folder action in place of the file one.
  r.directory = true;
  r.title = "Choose a folder";
  return pick_path(std::move(r));
}

}  // namespace corvu::shell::gtk
