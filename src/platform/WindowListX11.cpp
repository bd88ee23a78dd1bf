#include "WindowListX11.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QStringDecoder>

#include <xcb/xcb.h>

namespace {

// Property lengths are asked for in 4-byte units. A title longer than 16 KiB is cut; no song
// title comes near it, and a hostile program cannot make us read megabytes each second.
const uint32_t kMaxTitleUnits = 4096;
const uint32_t kMaxClassUnits = 256;
const uint32_t kMaxTypeUnits = 64;
const uint32_t kMaxListUnits = 65536;
// /proc/<pid>/comm holds at most 16 bytes; this only bounds a read of something unexpected.
const qint64 kMaxProcessNameBytes = 256;
// Without EWMH a managed client sits a frame or two below the root's child; deeper searches
// and wider trees than these are not window-manager frames.
const int kMaxFrameDepth = 4;
const size_t kMaxFrameCandidates = 4096;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

enum Atom {
    NetClientListStacking,
    NetClientList,
    NetWmName,
    Utf8String,
    NetWmPid,
    WmState,
    NetWmWindowType,
    TypeNormal,
    TypeDialog,
    TypeUtility,
    TypeToolbar,
    TypeMenu,
    TypeSplash,
    TypeDock,
    TypeDesktop,
    TypeNotification,
    AtomCount
};

const char* const kAtomNames[AtomCount] = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CLIENT_LIST",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_PID",
    "WM_STATE",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
};

using Atoms = std::vector<xcb_atom_t>;

Atoms internAtoms(xcb_connection_t* connection)
{
    // All requests first, then all answers: one round trip for the lot.
    std::vector<xcb_intern_atom_cookie_t> cookies;
    cookies.reserve(AtomCount);
    for (const char* name : kAtomNames) {
        cookies.push_back(xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name));
    }
    Atoms atoms(AtomCount, XCB_ATOM_NONE);
    for (int index = 0; index < AtomCount; ++index) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookies[size_t(index)], nullptr));
        if (reply) {
            atoms[size_t(index)] = reply->atom;
        }
    }
    return atoms;
}

xcb_get_property_cookie_t requestProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                          xcb_atom_t type, uint32_t units)
{
    return xcb_get_property(connection, 0, window, property, type, 0, units);
}

// The property's answer, or null when the window is gone or does not carry it. When a type
// was asked for and the property has another one, the server sends no value: null as well.
Reply<xcb_get_property_reply_t> takeProperty(xcb_connection_t* connection, xcb_get_property_cookie_t cookie,
                                             xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY)
{
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, &error));
    std::free(error);
    if (!reply || reply->type == XCB_ATOM_NONE) {
        return nullptr;
    }
    if (type != XCB_GET_PROPERTY_TYPE_ANY && reply->type != type) {
        return nullptr;
    }
    return reply;
}

QByteArray bytesOf(xcb_get_property_reply_t* reply)
{
    if (reply->format != 8) {
        return {};
    }
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
}

std::vector<uint32_t> numbersOf(xcb_get_property_reply_t* reply)
{
    if (reply->format != 32) {
        return {};
    }
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    return std::vector<uint32_t>(values, values + xcb_get_property_value_length(reply) / 4);
}

// UTF8_STRING is UTF-8. STRING is Latin-1 by the rules, but many programs put UTF-8 into it;
// bytes that are valid UTF-8 are read as such, anything else as Latin-1, so no byte is lost.
QString decodeText(QByteArray bytes, bool isUtf8)
{
    const qsizetype end = bytes.indexOf('\0');
    if (end >= 0) {
        bytes.truncate(end);
    }
    if (isUtf8) {
        return QString::fromUtf8(bytes);
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString::fromLatin1(bytes) : text;
}

// The class part of WM_CLASS: instance and class, each ending in a NUL.
QString classOf(xcb_get_property_reply_t* reply)
{
    const QList<QByteArray> parts = bytesOf(reply).split('\0');
    return parts.size() >= 2 ? decodeText(parts.at(1), false) : QString();
}

// EWMH lists a window's types in order of preference, and toolkits add NORMAL after the type
// they mean (Qt puts DIALOG or UTILITY first), so the first type known here decides. A window
// without a type, or with only types unknown here, is an ordinary one.
bool isOrdinaryWindow(xcb_get_property_reply_t* typeReply, const Atoms& atoms)
{
    if (!typeReply) {
        return true;
    }
    for (const uint32_t type : numbersOf(typeReply)) {
        if (type == atoms[TypeNormal]) {
            return true;
        }
        for (const Atom excluded : {TypeDialog, TypeUtility, TypeToolbar, TypeMenu, TypeSplash, TypeDock, TypeDesktop,
                                    TypeNotification}) {
            if (type == atoms[excluded]) {
                return false;
            }
        }
    }
    return true;
}

std::vector<xcb_window_t> childrenTopFirst(xcb_connection_t* connection, xcb_window_t window)
{
    Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!reply) {
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(reply.get());
    // The server lists children bottom to top.
    std::vector<xcb_window_t> result(children, children + xcb_query_tree_children_length(reply.get()));
    std::reverse(result.begin(), result.end());
    return result;
}

// Without an EWMH window manager: the root's children from the top, each replaced by itself or
// the first descendant that the window manager marked as its client (WM_STATE), searched level
// by level so that each level costs one round trip. With no WM_STATE anywhere there is no
// window manager: the mapped windows that did not ask to be left alone (override-redirect).
std::vector<xcb_window_t> windowsWithoutHints(xcb_connection_t* connection, xcb_window_t root, const Atoms& atoms)
{
    const std::vector<xcb_window_t> topLevels = childrenTopFirst(connection, root);
    std::vector<xcb_window_t> clients(topLevels.size(), XCB_WINDOW_NONE);
    std::vector<std::vector<xcb_window_t>> candidates(topLevels.size());
    for (size_t index = 0; index < topLevels.size(); ++index) {
        candidates[index] = {topLevels[index]};
    }

    for (int depth = 0; depth <= kMaxFrameDepth; ++depth) {
        std::vector<std::vector<xcb_get_property_cookie_t>> stateCookies(topLevels.size());
        for (size_t index = 0; index < topLevels.size(); ++index) {
            for (const xcb_window_t window : candidates[index]) {
                stateCookies[index].push_back(requestProperty(connection, window, atoms[WmState], XCB_GET_PROPERTY_TYPE_ANY, 0));
            }
        }
        bool isSearching = false;
        std::vector<std::vector<xcb_query_tree_cookie_t>> treeCookies(topLevels.size());
        size_t candidateCount = 0;
        for (size_t index = 0; index < topLevels.size(); ++index) {
            for (size_t at = 0; at < stateCookies[index].size(); ++at) {
                const bool isClient = takeProperty(connection, stateCookies[index][at]) != nullptr;
                if (isClient && clients[index] == XCB_WINDOW_NONE) {
                    clients[index] = candidates[index][at];
                }
            }
            if (clients[index] != XCB_WINDOW_NONE || depth == kMaxFrameDepth) {
                candidates[index].clear();
                continue;
            }
            for (const xcb_window_t window : candidates[index]) {
                treeCookies[index].push_back(xcb_query_tree(connection, window));
            }
            isSearching = isSearching || !candidates[index].empty();
        }
        if (!isSearching) {
            break;
        }
        for (size_t index = 0; index < topLevels.size(); ++index) {
            std::vector<xcb_window_t> next;
            for (const xcb_query_tree_cookie_t cookie : treeCookies[index]) {
                Reply<xcb_query_tree_reply_t> reply(xcb_query_tree_reply(connection, cookie, nullptr));
                if (!reply) {
                    continue;
                }
                const xcb_window_t* children = xcb_query_tree_children(reply.get());
                const int count = xcb_query_tree_children_length(reply.get());
                for (int child = count - 1; child >= 0 && candidateCount < kMaxFrameCandidates; --child) {
                    next.push_back(children[child]);
                    ++candidateCount;
                }
            }
            candidates[index] = std::move(next);
        }
    }

    std::vector<xcb_window_t> result;
    std::copy_if(clients.begin(), clients.end(), std::back_inserter(result),
                 [](xcb_window_t window) { return window != XCB_WINDOW_NONE; });
    if (!result.empty()) {
        return result;
    }
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    attributeCookies.reserve(topLevels.size());
    for (const xcb_window_t window : topLevels) {
        attributeCookies.push_back(xcb_get_window_attributes(connection, window));
    }
    for (size_t index = 0; index < topLevels.size(); ++index) {
        Reply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, attributeCookies[index], nullptr));
        if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED && !attributes->override_redirect) {
            result.push_back(topLevels[index]);
        }
    }
    return result;
}

std::vector<xcb_window_t> clientWindows(xcb_connection_t* connection, xcb_window_t root, const Atoms& atoms)
{
    const xcb_get_property_cookie_t stackingCookie =
        requestProperty(connection, root, atoms[NetClientListStacking], XCB_ATOM_WINDOW, kMaxListUnits);
    const xcb_get_property_cookie_t listCookie =
        requestProperty(connection, root, atoms[NetClientList], XCB_ATOM_WINDOW, kMaxListUnits);
    const Reply<xcb_get_property_reply_t> stacking = takeProperty(connection, stackingCookie, XCB_ATOM_WINDOW);
    const Reply<xcb_get_property_reply_t> list = takeProperty(connection, listCookie, XCB_ATOM_WINDOW);
    if (stacking) {
        // Bottom to top in the hint; front to back here.
        std::vector<uint32_t> windows = numbersOf(stacking.get());
        std::reverse(windows.begin(), windows.end());
        return windows;
    }
    if (list) {
        return numbersOf(list.get());
    }
    return windowsWithoutHints(connection, root, atoms);
}

struct PropertyCookies {
    xcb_get_property_cookie_t netName;
    xcb_get_property_cookie_t name;
    xcb_get_property_cookie_t pid;
    xcb_get_property_cookie_t windowClass;
    xcb_get_property_cookie_t type;
};

} // namespace

std::unique_ptr<WindowList> WindowList::create()
{
    if (replacedFactory()) {
        return replacedFactory()();
    }
    return std::make_unique<WindowListX11>();
}

bool WindowListX11::isTitleAccessGranted() const
{
    return true;
}

void WindowListX11::requestTitleAccess()
{
}

QString WindowListX11::processName(int pid) const
{
    if (pid <= 0) {
        return QString();
    }
    QFile file(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.read(kMaxProcessNameBytes)).trimmed();
}

WindowList::ErrorCode WindowListX11::readWindows(QList<DesktopWindow>* result)
{
    result->clear();
    // DISPLAY unset gives a connection in the error state, as does a display that is gone.
    int screenNumber = 0;
    const Connection connection(xcb_connect(nullptr, &screenNumber));
    if (!connection || xcb_connection_has_error(connection.get())) {
        return ErrorCode::NotAvailable;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    for (int index = 0; index < screenNumber && screens.rem > 0; ++index) {
        xcb_screen_next(&screens);
    }
    if (screens.rem <= 0) {
        return ErrorCode::NotAvailable;
    }
    xcb_connection_t* const x = connection.get();
    const xcb_window_t root = screens.data->root;
    const Atoms atoms = internAtoms(x);
    const std::vector<xcb_window_t> windows = clientWindows(x, root, atoms);

    // Every question about every window goes out before the first answer is read, so a look
    // costs a few round trips however many windows there are.
    std::vector<PropertyCookies> cookies;
    cookies.reserve(windows.size());
    for (const xcb_window_t window : windows) {
        cookies.push_back({requestProperty(x, window, atoms[NetWmName], atoms[Utf8String], kMaxTitleUnits),
                           requestProperty(x, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kMaxTitleUnits),
                           requestProperty(x, window, atoms[NetWmPid], XCB_ATOM_CARDINAL, 1),
                           requestProperty(x, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kMaxClassUnits),
                           requestProperty(x, window, atoms[NetWmWindowType], XCB_ATOM_ATOM, kMaxTypeUnits)});
    }
    for (size_t index = 0; index < windows.size(); ++index) {
        // Every answer is taken, also for windows that are skipped, so none is left queued.
        const Reply<xcb_get_property_reply_t> netName = takeProperty(x, cookies[index].netName, atoms[Utf8String]);
        const Reply<xcb_get_property_reply_t> name = takeProperty(x, cookies[index].name);
        const Reply<xcb_get_property_reply_t> pid = takeProperty(x, cookies[index].pid, XCB_ATOM_CARDINAL);
        const Reply<xcb_get_property_reply_t> windowClass = takeProperty(x, cookies[index].windowClass, XCB_ATOM_STRING);
        const Reply<xcb_get_property_reply_t> type = takeProperty(x, cookies[index].type, XCB_ATOM_ATOM);
        if (!isOrdinaryWindow(type.get(), atoms)) {
            continue;
        }
        DesktopWindow window;
        window.id = windows[index];
        if (netName) {
            window.title = decodeText(bytesOf(netName.get()), true);
        }
        if (window.title.isEmpty() && name) {
            window.title = decodeText(bytesOf(name.get()), name->type == atoms[Utf8String]);
        }
        if (pid) {
            const std::vector<uint32_t> values = numbersOf(pid.get());
            // A process id beyond int is no process id of this system.
            if (!values.empty() && values.front() <= uint32_t(INT32_MAX)) {
                window.pid = int(values.front());
            }
        }
        if (windowClass) {
            window.className = classOf(windowClass.get());
        }
        result->append(window);
    }
    return ErrorCode::NoError;
}
