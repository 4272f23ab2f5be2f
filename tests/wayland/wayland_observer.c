// The tests' observing client on a Wayland desktop: a fullscreen GTK window whose text entry has the
// focus, printing one line per input event it receives on standard output, flushed at once:
//
//   ready
//   motion X Y                      logical coordinates within the window's monitor (a Wayland client
//                                   never learns its global position: add the monitor's origin)
//   enter X Y                       the pointer came in, at X Y
//   button press|release N CLICKS   N the GDK button number, CLICKS 1, 2 (double) or 3 (triple)
//   scroll smooth DX DY             scroll discrete up|down|left|right
//   key press|release KEYSYM KEYCODE
//   text TEXT                       the entry's whole text after each change
//   keymap LAYOUT                   the active layout's name, at start and at each change
//   monitor X Y W H                 the monitor the window is on
//
// Run with GDK_BACKEND=wayland. An argument names the monitor (by index) to go fullscreen on.

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>

static void emit(const char* format, ...) G_GNUC_PRINTF(1, 2);

static void emit(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  putchar('\n');
  fflush(stdout);
}

static const char* scroll_name(GdkScrollDirection direction) {
  switch (direction) {
    case GDK_SCROLL_UP: return "up";
    case GDK_SCROLL_DOWN: return "down";
    case GDK_SCROLL_LEFT: return "left";
    case GDK_SCROLL_RIGHT: return "right";
    default: return "smooth";
  }
}

// Sees every event before GTK hands it to a widget (the entry would keep button and key events).
static void on_event(GdkEvent* event, gpointer data) {
  (void)data;
  switch (event->type) {
    case GDK_MOTION_NOTIFY: emit("motion %.0f %.0f", event->motion.x_root, event->motion.y_root); break;
    case GDK_ENTER_NOTIFY: emit("enter %.0f %.0f", event->crossing.x_root, event->crossing.y_root); break;
    case GDK_BUTTON_PRESS: emit("button press %u 1", event->button.button); break;
    case GDK_2BUTTON_PRESS: emit("button press %u 2", event->button.button); break;
    case GDK_3BUTTON_PRESS: emit("button press %u 3", event->button.button); break;
    case GDK_BUTTON_RELEASE: emit("button release %u 1", event->button.button); break;
    case GDK_SCROLL:
      if (event->scroll.direction == GDK_SCROLL_SMOOTH) {
        emit("scroll smooth %.2f %.2f", event->scroll.delta_x, event->scroll.delta_y);
      } else {
        emit("scroll discrete %s", scroll_name(event->scroll.direction));
      }
      break;
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE: {
      const char* name = gdk_keyval_name(event->key.keyval);
      emit("key %s %s %u", event->type == GDK_KEY_PRESS ? "press" : "release", name ? name : "none",
           event->key.hardware_keycode);
      break;
    }
    default: break;
  }
  gtk_main_do_event(event);
}

static void on_changed(GtkEditable* editable, gpointer data) {
  (void)data;
  emit("text %s", gtk_entry_get_text(GTK_ENTRY(editable)));
}

static void report_keymap(GdkKeymap* keymap, gpointer data) {
  (void)data;
  // GDK names no layout on Wayland; the keysym of the key with evdev code 16 (Q on a US layout, Q on
  // a Turkish Q layout, A on French) and of 39 (semicolon on US, ş on Turkish) tell layouts apart.
  GdkKeymapKey* keys = NULL;
  guint* keyvals = NULL;
  gint count = 0;
  GString* line = g_string_new("keymap");
  for (guint code = 16 + 8; code <= 39 + 8; code += 23) {
    if (gdk_keymap_get_entries_for_keycode(keymap, code, &keys, &keyvals, &count) && count > 0) {
      const char* name = gdk_keyval_name(keyvals[0]);
      g_string_append_printf(line, " %s", name ? name : "none");
    }
    g_free(keys);
    g_free(keyvals);
  }
  emit("%s", line->str);
  g_string_free(line, TRUE);
}

static gboolean report_ready(gpointer window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(GTK_WIDGET(window)));
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  emit("monitor %d %d %d %d", area.x, area.y, area.width, area.height);
  report_keymap(gdk_keymap_get_for_display(display), NULL);
  emit("ready");
  return G_SOURCE_REMOVE;
}

// A window that draws nothing new gets no frame callbacks from a compositor that repaints only
// damage, and GTK holds pointer events until its next frame: drawing every frame keeps events
// flowing at once, as on a desktop that repaints.
static gboolean redraw_each_frame(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  (void)clock;
  (void)data;
  gtk_widget_queue_draw(widget);
  return G_SOURCE_CONTINUE;
}

static gboolean on_map(GtkWidget* window, GdkEvent* event, gpointer data) {
  (void)event;
  (void)data;
  // GTK holds motion and scroll events for the next frame and merges them; a headless compositor
  // that redraws nothing may not give the next frame before the next other event.
  gdk_window_set_event_compression(gtk_widget_get_window(window), FALSE);
  // The window is mapped before the compositor has placed it; the first frame after that is placed.
  g_timeout_add(200, report_ready, window);
  return FALSE;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "wayland-observer");
  GtkWidget* entry = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), entry);
  gtk_widget_add_events(window, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK | GDK_BUTTON_PRESS_MASK |
                                    GDK_BUTTON_RELEASE_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                                    GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
  gdk_event_handler_set(on_event, NULL, NULL);
  g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(gdk_keymap_get_for_display(gdk_display_get_default()), "keys-changed", G_CALLBACK(report_keymap),
                   NULL);
  if (argc > 1) {
    gtk_window_fullscreen_on_monitor(GTK_WINDOW(window), gdk_screen_get_default(), atoi(argv[1]));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window));
  }
  gtk_widget_add_tick_callback(window, redraw_each_frame, NULL, NULL);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(entry);
  gtk_main();
  return 0;
}
