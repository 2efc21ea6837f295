#include "platform/linux/webkit_navigation_policy.h"

#include <chrono>
#include <string_view>
#include <utility>

#include "platform/linux/gtk_ui_dispatch.h"
#include "platform/linux/webkit_page_channel.h"
#include "platform/page_bridge.h"

namespace murmelo::platform::webkit {
namespace {

// Schemes whose top-level loads reach the response decision, where the main frame is known.
bool answered_by_response(const char* url) {
    const char* scheme = g_uri_peek_scheme(url);
    if (!scheme) return false;
    const std::string_view name(scheme);
    return name == "http" || name == "https" || name == "data" || name == "blob" || name == "about";
}

bool is_web_address(const char* url) {
    const char* scheme = g_uri_peek_scheme(url);
    return scheme && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
}

// The navigation decision does not say which frame navigates. A document without frames can
// only navigate itself, so there the policy can answer before any request leaves; once a page
// has had frames, the response decision (which knows the main frame) answers instead. Asked in
// the relay world, out of the page's reach; the flag sticks for the document's life.
constexpr const char* frameless_probe =
    "(() => { if (window.length > 0) self.__murmeloFramed = true; return !self.__murmeloFramed; "
    "})()";
// Without an answer by then, the navigation goes on and the response decision answers.
constexpr std::chrono::milliseconds frameless_probe_timeout{1000};

}  // namespace

NavigationPolicy::NavigationPolicy(Handlers handlers, std::string own_page_url)
    : m_handlers(std::move(handlers)), m_own_page_url(std::move(own_page_url)) {}

void NavigationPolicy::connect(WebKitWebView* view) {
    m_view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

void NavigationPolicy::disconnect() {
    if (m_view) g_signal_handlers_disconnect_by_data(m_view, this);
    m_view = nullptr;
}

// Runs `work(policy)` (null once the window is gone) from the loop, after the current signal.
template <typename Work>
void NavigationPolicy::later(Work work) {
    post_idle([weak = weak_from_this(), work = std::move(work)]() mutable {
        auto policy = weak.lock();
        work(policy && policy->m_view ? policy.get() : nullptr);
    });
}

void NavigationPolicy::ask(NavigationRequest request, GObjectPtr<WebKitPolicyDecision> decision) {
    std::shared_ptr<WebKitPolicyDecision> pending = std::move(decision);
    later([request = std::move(request), pending](NavigationPolicy* policy) {
        if (!policy) {
            if (pending) webkit_policy_decision_ignore(pending.get());
            return;
        }
        auto handler = policy->m_handlers.navigation;
        const NavigationDecision verdict = handler ? handler(request) : NavigationDecision::Allow;
        if (!pending) return;
        // The default handler's rule for what an allowed response does, minus downloads.
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(pending.get());
        if (verdict == NavigationDecision::Allow &&
            webkit_response_policy_decision_is_mime_type_supported(response))
            webkit_policy_decision_use(pending.get());
        else
            webkit_policy_decision_ignore(pending.get());
    });
}

void NavigationPolicy::decide_before_request(NavigationRequest request,
                                             WebKitPolicyDecision* decision) {
    struct HeldNavigation {
        std::weak_ptr<NavigationPolicy> policy;
        NavigationRequest request;
        GObjectPtr<WebKitPolicyDecision> decision;
        bool settled = false;  // by the probe's answer or by the time-out, whichever comes first
    };
    auto held = std::make_shared<HeldNavigation>(
        HeldNavigation{weak_from_this(), std::move(request), retain_object(decision)});
    post_timeout(frameless_probe_timeout, [held] {
        if (held->settled) return;
        held->settled = true;
        webkit_policy_decision_use(held->decision.get());
    });
    auto on_answer = [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<HeldNavigation>> owner(
            static_cast<std::shared_ptr<HeldNavigation>*>(data));
        HeldNavigation& pending = **owner;
        GError* raw_error = nullptr;
        auto value = adopt_object(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, &raw_error));
        GErrorPtr error(raw_error);
        if (pending.settled) return;
        pending.settled = true;
        const bool frameless =
            value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
        auto policy = pending.policy.lock();
        if (!frameless || !policy || !policy->m_view || !policy->m_handlers.navigation) {
            webkit_policy_decision_use(pending.decision.get());
            return;
        }
        auto handler = policy->m_handlers.navigation;
        // The handler may destroy the window; the policy then has no view any more.
        const NavigationDecision verdict = handler(pending.request);
        if (verdict == NavigationDecision::Allow && policy->m_view) {
            policy->m_allowed_navigation = pending.request.url;
            webkit_policy_decision_use(pending.decision.get());
        } else {
            webkit_policy_decision_ignore(pending.decision.get());
        }
    };
    const std::string world(relay_world);
    auto owner = std::make_unique<std::shared_ptr<HeldNavigation>>(std::move(held));
    webkit_web_view_evaluate_javascript(m_view, frameless_probe, -1, world.c_str(), nullptr,
                                        nullptr, on_answer, owner.release());
}

void NavigationPolicy::report_document_end(DocumentEnd why) {
    later([why](NavigationPolicy* policy) {
        if (!policy || !policy->m_handlers.document_ended) return;
        auto handler = policy->m_handlers.document_ended;
        handler(why);
    });
}

gboolean NavigationPolicy::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer data) {
    auto* policy = static_cast<NavigationPolicy*>(data);
    const bool has_policy = static_cast<bool>(policy->m_handlers.navigation);
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            // Raised for frames too, without saying which frame.
            auto* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* url =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            const bool gesture = webkit_navigation_action_is_user_gesture(action);
            if (!policy->m_own_page_url.empty()) {
                if (url && page_bridge::same_document(url, policy->m_own_page_url)) return FALSE;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            if (url && answered_by_response(url)) {
                if (!has_policy || !is_web_address(url)) return FALSE;
                policy->decide_before_request({url, gesture}, decision);
                return TRUE;
            }
            // mailto:, tel: and the like never get a response: refuse here and let the policy act.
            webkit_policy_decision_ignore(decision);
            if (url && has_policy) policy->ask({url, gesture}, nullptr);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Passed on to "create", which window.open reaches directly.
            return FALSE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (!policy->m_own_page_url.empty() || !has_policy ||
                !webkit_response_policy_decision_is_main_frame_main_resource(response))
                return FALSE;
            const char* url =
                webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (url && !policy->m_allowed_navigation.empty() &&
                policy->m_allowed_navigation == url) {
                policy->m_allowed_navigation.clear();
                if (webkit_response_policy_decision_is_mime_type_supported(response)) return FALSE;
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            // Decided asynchronously so that the policy never runs inside WebKit's signal. The
            // response does not say whether a gesture started the load.
            policy->ask({url ? url : "", false}, retain_object(decision));
            return TRUE;
        }
        default:
            return FALSE;
    }
}

GtkWidget* NavigationPolicy::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                       gpointer data) {
    auto* policy = static_cast<NavigationPolicy*>(data);
    const char* url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    NavigationRequest request{url ? url : "",
                              static_cast<bool>(webkit_navigation_action_is_user_gesture(action))};
    policy->later([request = std::move(request)](NavigationPolicy* target) {
        if (!target || !target->m_handlers.new_window) return;
        auto handler = target->m_handlers.new_window;
        handler(request);
    });
    return nullptr;
}

// Committed: the new top-level document replaces the old one. Fragment and history changes
// stay in the same document and raise no load events.
void NavigationPolicy::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED)
        static_cast<NavigationPolicy*>(data)->report_document_end(DocumentEnd::Replaced);
}

// An own page whose process ended would stay blank (the banner's Stop dead for the rest of a
// session): it is loaded again, its state coming back with the initialisation script.
void NavigationPolicy::on_web_process_terminated(WebKitWebView* view,
                                                 WebKitWebProcessTerminationReason reason,
                                                 gpointer data) {
    auto* policy = static_cast<NavigationPolicy*>(data);
    if (!policy->m_own_page_url.empty() && reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API &&
        policy->m_own_page_restarts < page_bridge::own_page_restarts) {
        ++policy->m_own_page_restarts;
        webkit_web_view_load_uri(view, policy->m_own_page_url.c_str());
    }
    policy->report_document_end(DocumentEnd::ContentProcessGone);
}

}  // namespace murmelo::platform::webkit
