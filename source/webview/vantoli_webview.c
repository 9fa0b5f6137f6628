/* vantoli-webview: shows the plug-in's page in WebKitGTK inside a GtkPlug, for the editor
 * to embed over XEmbed. The editor starts it with posix_spawn (never a fork without exec:
 * a copy of the host would share the host's X11 connection).
 *
 *   vantoli-webview [--zoom FACTOR]
 *   vantoli-webview --help | --version
 *
 * Standard input: the line "url http://HOST:PORT/PATH" gives the page (its address holds
 * the window's token, which a command line would show to every user of the machine); the
 * view then stays within that origin. Standard input is also the lifeline: its end (the
 * editor closed, or the host died for any reason) ends the program, as do SIGTERM, the
 * embedder dropping the plug and a lost X connection.
 * Standard output, one line each: "plug XID" once the window exists, then "open URL" for
 * every link that leaves the page's origin (the editor opens those in the default
 * browser). Exit status: 0 after any of those, and after refusing a page address that is
 * not http://HOST:PORT/... (said on standard error); 1 without a display; 2 for wrong
 * arguments. */
#include <errno.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static char* page_origin; /* "http://127.0.0.1:PORT": the only place the view may go */
static GString* pending_input; /* what came on standard input after its last full line */
enum { max_input_line = 4096 };

static void quit (void)
{
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

/* A line to the editor; an editor that stopped reading ends us. */
static void tell_editor (const char* verb, const char* text)
{
    if (printf ("%s %s\n", verb, text) < 0 || fflush (stdout) != 0)
        quit();
}

static gboolean within_origin (const char* uri)
{
    if (page_origin == NULL)
        return FALSE;
    const size_t n = strlen (page_origin);
    return uri != NULL && strncmp (uri, page_origin, n) == 0 && (uri[n] == '\0' || uri[n] == '/' || uri[n] == '?');
}

static gboolean on_decide_policy (WebKitWebView* view, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer unused)
{
    (void) view; (void) unused;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action (
        WEBKIT_NAVIGATION_POLICY_DECISION (decision));
    const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && within_origin (uri))
        return FALSE;
    /* Another site, or a new window: the default browser shows it, this view stays. */
    if (uri != NULL && (g_str_has_prefix (uri, "https://") || g_str_has_prefix (uri, "http://")))
        tell_editor ("open", uri);
    webkit_policy_decision_ignore (decision);
    return TRUE;
}

static gboolean origin_of (const char* url, char** origin)
{
    const char* scheme_end = strstr (url, "://");
    if (scheme_end == NULL || strncmp (url, "http://", 7) != 0)
        return FALSE;
    const char* host = scheme_end + 3;
    const size_t length = strcspn (host, "/?#");
    if (length == 0)
        return FALSE;
    *origin = g_strndup (url, (gsize) (host - url) + length);
    return TRUE;
}

/* One line from the editor; false when it makes no sense. */
static gboolean handle_input_line (WebKitWebView* view, const char* line)
{
    if (strncmp (line, "url ", 4) != 0)
        return TRUE; /* a later editor may say more; this one ignores it */
    char* origin = NULL;
    if (page_origin != NULL || ! origin_of (line + 4, &origin))
    {
        fprintf (stderr, "vantoli-webview: refused the page address\n");
        return FALSE;
    }
    page_origin = origin;
    webkit_web_view_load_uri (view, line + 4);
    return TRUE;
}

static gboolean on_lifeline (gint fd, GIOCondition condition, gpointer view)
{
    char buffer[512];
    if ((condition & G_IO_IN) != 0)
    {
        const ssize_t n = read (fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return G_SOURCE_CONTINUE;
        if (n > 0)
        {
            g_string_append_len (pending_input, buffer, n);
            char* end;
            gboolean fine = TRUE;
            while (fine && (end = memchr (pending_input->str, '\n', pending_input->len)) != NULL)
            {
                *end = '\0';
                fine = handle_input_line (WEBKIT_WEB_VIEW (view), pending_input->str);
                g_string_erase (pending_input, 0, end - pending_input->str + 1);
            }
            if (fine && pending_input->len <= max_input_line)
                return G_SOURCE_CONTINUE;
        }
    }
    quit(); /* end of input, nonsense, or an error: never poll a dead pipe again */
    return G_SOURCE_REMOVE;
}

static gboolean on_terminate (gpointer unused)
{
    (void) unused;
    quit();
    return G_SOURCE_REMOVE;
}

static const char help_text[] =
    "usage: vantoli-webview [--zoom 0.25..8], then \"url http://HOST:PORT/PATH\" on standard input\n"
    "       vantoli-webview --help | --version\n"
    "\n"
    "Shows the plug-in's page in a web view inside an XEmbed plug; the plug-in's editor starts it and\n"
    "embeds the plug. The view stays within the page's origin. Standard output, one line each:\n"
    "\"plug XID\" once the window exists, then \"open URL\" for each link that leaves the page's origin.\n"
    "The end of standard input, SIGTERM, SIGINT, the embedder dropping the plug or a lost X connection\n"
    "ends it.\n"
    "\n"
    "options:\n"
    "  --zoom FACTOR   the page's zoom, 0.25 to 8 (default 1)\n"
    "  --help          print this and exit\n"
    "  --version       print the version and exit\n"
    "\n"
    "exit status:\n"
    "  0  ended as above, or after refusing a page address that is not http://HOST:PORT/...\n"
    "  1  no X display could be opened\n"
    "  2  the command line was not understood\n";

/* Answers --help or --version given as the only argument; true when it did. */
static int answer_request (int argc, char** argv)
{
    if (argc != 2)
        return 0;
    if (strcmp (argv[1], "--help") == 0)
        fputs (help_text, stdout);
    else if (strcmp (argv[1], "--version") == 0)
        printf ("vantoli-webview %s\n", VANTOLI_VERSION);
    else
        return 0;
    return 1;
}

static void on_plug_destroyed (GtkWidget* plug, gpointer unused)
{
    (void) plug; (void) unused;
    quit();
}

int main (int argc, char** argv)
{
    /* Nothing of the host's but the three standard streams: not its X connection, its
     * audio devices or its other pipes. */
    close_range (3, ~0u, 0);
    signal (SIGPIPE, SIG_IGN);
    if (answer_request (argc, argv))
        return fflush (stdout) == 0 && ! ferror (stdout) ? 0 : 1;

    double zoom = 1.0;
    if (argc == 3 && strcmp (argv[1], "--zoom") == 0)
        zoom = g_ascii_strtod (argv[2], NULL);
    else if (argc != 1)
        zoom = 0.0;
    if (! (zoom >= 0.25 && zoom <= 8.0))
    {
        fprintf (stderr, "usage: vantoli-webview [--zoom 0.25..8], then \"url http://HOST:PORT/PATH\" on standard input\n");
        return 2;
    }

    gdk_set_allowed_backends ("x11"); /* XEmbed is X11's; under Wayland this is XWayland */
    if (! gtk_init_check (&argc, &argv))
    {
        fprintf (stderr, "vantoli-webview: cannot open the X display\n");
        return 1;
    }
    g_unix_signal_add (SIGTERM, on_terminate, NULL);
    g_unix_signal_add (SIGINT, on_terminate, NULL);

    /* Nothing kept on disk: the page comes from the plug-in's memory each time. */
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    GtkWidget* view = GTK_WIDGET (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
    webkit_web_view_set_zoom_level (WEBKIT_WEB_VIEW (view), zoom);
    g_signal_connect (view, "decide-policy", G_CALLBACK (on_decide_policy), NULL);

    GtkWidget* plug = gtk_plug_new (0);
    g_object_add_weak_pointer (G_OBJECT (plug), (gpointer*) &plug); /* NULL once destroyed */
    gtk_container_add (GTK_CONTAINER (plug), view);
    g_signal_connect (plug, "destroy", G_CALLBACK (on_plug_destroyed), NULL);
    gtk_widget_show_all (plug);

    pending_input = g_string_new (NULL);
    g_unix_fd_add (STDIN_FILENO, G_IO_IN | G_IO_HUP | G_IO_ERR, on_lifeline, view);

    char xid[32];
    snprintf (xid, sizeof xid, "%lu", (unsigned long) gtk_plug_get_id (GTK_PLUG (plug)));
    tell_editor ("plug", xid);

    gtk_main();

    /* Close the view, so WebKit ends its web and network processes, and reap them before
     * leaving (they end by themselves once this program is gone, should they take longer). */
    if (plug != NULL) /* unless the embedder destroyed it */
        gtk_widget_destroy (plug);
    g_object_unref (settings);
    g_object_unref (context);
    const gint64 deadline = g_get_monotonic_time() + 250 * 1000;
    while (g_get_monotonic_time() < deadline)
    {
        const pid_t reaped = waitpid (-1, NULL, WNOHANG);
        if (reaped < 0 && errno == ECHILD)
            break;
        if (reaped <= 0)
        {
            g_main_context_iteration (NULL, FALSE);
            g_usleep (5 * 1000);
        }
    }
    g_free (page_origin);
    g_string_free (pending_input, TRUE);
    return 0;
}
