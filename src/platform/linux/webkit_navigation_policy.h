#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/linux/gtk_object_ptr.h"
#include "platform/window_manager.h"

namespace murmelo::platform::webkit {

// What one window's web view may navigate to and open: its navigation, new-window and response
// decisions, and the reports of its document's end. The application's handlers always run from
// the loop after WebKit's signal, so they may destroy the window. UI thread only.
class NavigationPolicy : public std::enable_shared_from_this<NavigationPolicy> {
public:
    struct Handlers {
        std::function<NavigationDecision(const NavigationRequest& request)> navigation;
        std::function<void(const NavigationRequest& request)> new_window;
        std::function<void(DocumentEnd why)> document_ended;
    };

    // `own_page_url` is the page a window showing an own page stays on; empty for remote pages.
    NavigationPolicy(Handlers handlers, std::string own_page_url);
    NavigationPolicy(const NavigationPolicy&) = delete;
    NavigationPolicy& operator=(const NavigationPolicy&) = delete;

    // Decides for `view` from now on, until disconnect() (before the view goes).
    void connect(WebKitWebView* view);
    void disconnect();

    const std::string& own_page_url() const { return m_own_page_url; }
    void set_own_page_url(std::string url) { m_own_page_url = std::move(url); }

private:
    template <typename Work>
    void later(Work work);

    void ask(NavigationRequest request, GObjectPtr<WebKitPolicyDecision> decision);
    void decide_before_request(NavigationRequest request, WebKitPolicyDecision* decision);
    void report_document_end(DocumentEnd why);

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                          gpointer data);

    Handlers m_handlers;
    std::string m_own_page_url;
    WebKitWebView* m_view = nullptr;
    // A top-level navigation the policy allowed before its request went out; its response is not
    // asked about again.
    std::string m_allowed_navigation;
    // Times the own page was loaded again after its web process ended.
    int m_own_page_restarts = 0;
};

}  // namespace murmelo::platform::webkit
