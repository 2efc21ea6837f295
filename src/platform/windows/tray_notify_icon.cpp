#include "platform/windows/tray_notify_icon.h"

#include <shellapi.h>

#include "core/file_io.h"
#include "platform/windows/win32_util.h"

namespace murmelo::platform {
namespace {

constexpr wchar_t window_class_name[] = L"MurmeloTray";
constexpr UINT icon_id = 1;

// Copies UTF-8 text into a fixed NOTIFYICONDATAW field, cut to fit with its terminator.
template <std::size_t N>
void copy_text(wchar_t (&field)[N], const std::string& text) {
    const std::wstring wide = win32::to_wide(text);
    const std::size_t length = std::min(wide.size(), N - 1);
    wide.copy(field, length);
    field[length] = L'\0';
}

// The icon from its file: PNG (or ICO) bytes at the small-icon size.
HICON load_icon(const std::string& path) {
    if (path.empty()) return nullptr;
    auto bytes = file_io::read_file(std::filesystem::path(win32::to_wide(path)));
    if (!bytes || bytes->empty()) return nullptr;
    return CreateIconFromResourceEx(
        reinterpret_cast<BYTE*>(bytes->data()), static_cast<DWORD>(bytes->size()), TRUE, 0x00030000,
        GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR);
}

}  // namespace

class NotifyIconTray::Item final : public TrayMenuItem {
public:
    Item(HMENU menu, UINT command) : m_menu(menu), m_command(command) {}
    Result<void> set_enabled(bool enabled) override {
        if (EnableMenuItem(m_menu, m_command, MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED)) ==
            static_cast<BOOL>(-1))
            return make_error("the menu item is gone");
        return {};
    }

private:
    HMENU m_menu;
    UINT m_command;
};

NotifyIconTray::NotifyIconTray()
    : m_window(window_class_name, win32::WindowKind::HiddenTopLevel,
               [this](UINT message, WPARAM w, LPARAM l) { return handle(message, w, l); }),
      m_taskbar_created(RegisterWindowMessageW(L"TaskbarCreated")) {}

NotifyIconTray::~NotifyIconTray() {
    if (m_added) {
        NOTIFYICONDATAW data = icon_data();
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (m_menu) DestroyMenu(m_menu);
    if (m_icon) DestroyIcon(m_icon);
}

NOTIFYICONDATAW NotifyIconTray::icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_window.handle();
    data.uID = icon_id;
    return data;
}

bool NotifyIconTray::add_icon() {
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP | (m_icon ? NIF_ICON : 0);
    data.uCallbackMessage = callback_message;
    data.hIcon = m_icon;
    copy_text(data.szTip, m_description.tooltip);
    m_added = Shell_NotifyIconW(NIM_ADD, &data);
    data.uVersion = NOTIFYICON_VERSION_4;
    if (m_added) Shell_NotifyIconW(NIM_SETVERSION, &data);
    return m_added;
}

Result<std::vector<std::pair<std::string, std::shared_ptr<TrayMenuItem>>>> NotifyIconTray::create(
    TrayDescription description) {
    if (!m_window.handle()) return make_error("no window for the tray icon");
    if (m_added) return make_error("the tray icon exists already");
    m_description = std::move(description);
    m_menu = CreatePopupMenu();
    if (!m_menu) return win32::last_error();
    std::vector<std::pair<std::string, std::shared_ptr<TrayMenuItem>>> items;
    for (const auto& entry : m_description.menu) {
        if (entry.id.empty()) {
            AppendMenuW(m_menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        m_item_ids.push_back(entry.id);
        const auto command = static_cast<UINT>(m_item_ids.size());
        if (!AppendMenuW(m_menu, MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED), command,
                         win32::to_wide(entry.text).c_str()))
            return win32::last_error();
        items.emplace_back(entry.id, std::make_shared<Item>(m_menu, command));
    }
    m_icon = load_icon(m_description.icon_path);
    if (!add_icon()) return make_error("the notification area refused the icon");
    return items;
}

Result<void> NotifyIconTray::show_balloon(const std::string& title, const std::string& body) {
    if (!m_added) return make_error("there is no tray icon to show the notification on");
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_INFO;
    data.dwInfoFlags = NIIF_INFO;
    copy_text(data.szInfoTitle, title);
    copy_text(data.szInfo, body);
    if (!Shell_NotifyIconW(NIM_MODIFY, &data))
        return make_error("the notification could not be shown");
    return {};
}

std::optional<LRESULT> NotifyIconTray::handle(UINT message, WPARAM w, LPARAM l) {
    if (message == callback_message) {
        // Version 4: the event is in the low word of lParam.
        const UINT event = LOWORD(l);
        auto report = [&](TrayIconEvent::Kind kind, MouseButton button, ButtonState state) {
            if (auto handler = m_description.on_icon) handler(TrayIconEvent{kind, button, state});
        };
        switch (event) {
            case WM_LBUTTONDOWN:
                report(TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Pressed);
                break;
            case WM_LBUTTONUP:
                report(TrayIconEvent::Kind::Click, MouseButton::Left, ButtonState::Released);
                break;
            case WM_LBUTTONDBLCLK:
                report(TrayIconEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Released);
                break;
            case WM_CONTEXTMENU:
                show_menu();
                break;
            default:
                break;
        }
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(w) == 0) {
        const UINT command = LOWORD(w);
        if (command >= 1 && command <= m_item_ids.size()) {
            // Copied: the handler may rebuild the tray.
            const std::string id = m_item_ids[command - 1];
            if (auto handler = m_description.on_menu) handler(id);
        }
        return 0;
    }
    if (message == m_taskbar_created && m_added) {
        // Explorer restarted: the icon has to be added again.
        add_icon();
        return 0;
    }
    return std::nullopt;
}

void NotifyIconTray::show_menu() {
    POINT cursor{};
    GetCursorPos(&cursor);
    // The menu closes when the user clicks elsewhere only if our window is in the foreground.
    SetForegroundWindow(m_window.handle());
    TrackPopupMenuEx(m_menu, TPM_RIGHTBUTTON, cursor.x, cursor.y, m_window.handle(), nullptr);
    PostMessageW(m_window.handle(), WM_NULL, 0, 0);
}

Result<void> BalloonNotifications::show(const std::string& title, const std::string& body) {
    return m_tray.show_balloon(title, body);
}

}  // namespace murmelo::platform
