// Window lookup by exact title on an X server, over libxcb.
#include "WindowLookup.h"

#include <QByteArray>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace tintora::platform {

namespace {

// Window managers nest a client two or three levels below the root; the bounds only stop a
// pathological tree from making a start-up check slow.
constexpr int MaxDepth = 12;
constexpr std::size_t MaxWindows = 50000;

struct ConnectionCloser
{
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// An X connection through $DISPLAY, or none. Without DISPLAY nothing is tried at all.
Connection connectToDisplay()
{
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return nullptr;
    Connection c(xcb_connect(nullptr, nullptr));
    if (!c || xcb_connection_has_error(c.get()) != 0)
        return nullptr;
    return c;
}

template <typename T> std::unique_ptr<T, decltype(&std::free)> owned(T* reply)
{
    return {reply, &std::free};
}

xcb_atom_t existingAtom(xcb_connection_t* c, xcb_intern_atom_cookie_t cookie)
{
    auto reply = owned(xcb_intern_atom_reply(c, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

bool xServerAvailable()
{
    return connectToDisplay() != nullptr;
}

bool topLevelWindowExists(const QString& title)
{
    const Connection connection = connectToDisplay();
    if (!connection)
        return false;
    xcb_connection_t* c = connection.get();

    static constexpr char netWmName[] = "_NET_WM_NAME";
    static constexpr char utf8String[] = "UTF8_STRING";
    const auto netNameCookie = xcb_intern_atom(c, 1, uint16_t(sizeof netWmName - 1), netWmName);
    const auto utf8Cookie = xcb_intern_atom(c, 1, uint16_t(sizeof utf8String - 1), utf8String);
    const xcb_atom_t netName = existingAtom(c, netNameCookie);
    const xcb_atom_t utf8 = existingAtom(c, utf8Cookie);

    const QByteArray wanted = title.toUtf8();
    const QByteArray wantedLatin1 = title.toLatin1();
    const bool latin1Exact = QString::fromLatin1(wantedLatin1) == title;
    // One 32-bit unit more than the title needs, so that a longer name shows as bytes_after.
    const auto lengthUnits = uint32_t(wanted.size() / 4 + 2);

    auto valueOf = [](const xcb_get_property_reply_t* reply) {
        return QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                          xcb_get_property_value_length(reply));
    };

    std::vector<xcb_window_t> level;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it))
        level.push_back(it.data->root);

    std::size_t seen = 0;
    bool found = false;
    for (int depth = 0; depth <= MaxDepth && !level.empty() && !found; ++depth) {
        // Send every request of a level before reading any reply: one round trip a level.
        const bool isRootLevel = depth == 0;
        std::vector<xcb_query_tree_cookie_t> trees;
        std::vector<xcb_get_property_cookie_t> netNames, names;
        trees.reserve(level.size());
        for (const xcb_window_t w : level) {
            trees.push_back(xcb_query_tree(c, w));
            if (!isRootLevel) {
                netNames.push_back(netName != XCB_ATOM_NONE
                                       ? xcb_get_property(c, 0, w, netName,
                                                          XCB_GET_PROPERTY_TYPE_ANY, 0, lengthUnits)
                                       : xcb_get_property_cookie_t{0});
                names.push_back(xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME,
                                                 XCB_GET_PROPERTY_TYPE_ANY, 0, lengthUnits));
            }
        }

        std::vector<xcb_window_t> next;
        for (std::size_t i = 0; i < level.size(); ++i) {
            xcb_generic_error_t* error = nullptr;
            // A window may vanish between the requests; its error reply is simply skipped.
            auto tree = owned(xcb_query_tree_reply(c, trees[i], &error));
            std::free(error);
            if (tree && !found) {
                const xcb_window_t* children = xcb_query_tree_children(tree.get());
                const int count = xcb_query_tree_children_length(tree.get());
                for (int k = 0; k < count && seen < MaxWindows; ++k, ++seen)
                    next.push_back(children[k]);
            }
            if (isRootLevel)
                continue;

            bool hasNetName = false;
            if (netName != XCB_ATOM_NONE) {
                error = nullptr;
                auto reply = owned(xcb_get_property_reply(c, netNames[i], &error));
                std::free(error);
                if (reply && reply->type != XCB_ATOM_NONE) {
                    hasNetName = true;
                    if (!found && reply->type == utf8 && reply->format == 8 &&
                        reply->bytes_after == 0 && valueOf(reply.get()) == wanted)
                        found = true;
                }
            }
            error = nullptr;
            auto legacy = owned(xcb_get_property_reply(c, names[i], &error));
            std::free(error);
            if (found || hasNetName || !legacy || legacy->type == XCB_ATOM_NONE ||
                legacy->format != 8 || legacy->bytes_after != 0)
                continue;
            // WM_NAME is usually Latin-1 STRING; toolkits also put UTF-8 there.
            const QByteArray value = valueOf(legacy.get());
            if ((legacy->type == utf8 && value == wanted) ||
                (legacy->type != utf8 && latin1Exact && value == wantedLatin1))
                found = true;
        }
        level = std::move(next);
    }
    return found;
}

bool xembedTrayAvailable()
{
    // Asked every second or so while the program runs under X11: one connection for all asks.
    static Connection connection;
    if (connection && xcb_connection_has_error(connection.get()) != 0)
        connection.reset();
    if (!connection)
        connection = connectToDisplay();
    if (!connection)
        return false;
    xcb_connection_t* c = connection.get();
    int screen = 0;
    const char* display = std::getenv("DISPLAY");
    if (const char* dot = display ? std::strrchr(display, '.') : nullptr;
        dot && std::strchr(dot, ':') == nullptr)
        screen = std::atoi(dot + 1);
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    const xcb_atom_t selection =
        existingAtom(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()));
    if (selection == XCB_ATOM_NONE)
        return false;
    auto owner =
        owned(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner && owner->owner != XCB_WINDOW_NONE;
}

} // namespace tintora::platform
