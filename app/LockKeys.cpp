#include "LockKeys.h"

#include <QCoreApplication>
#include <QGuiApplication>

#if NORVALE_HAVE_X11
#include <X11/XKBlib.h>
#endif

namespace {

#if NORVALE_HAVE_X11
Display* X11Display() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}
#endif

}  // namespace

std::optional<LockKeys> ReadLockKeys() {
#if NORVALE_HAVE_X11
    Display* display = X11Display();
    if (!display) return std::nullopt;
    const auto isOn = [display](const char* name) {
        Bool on = False;
        const Atom atom = XInternAtom(display, name, True);
        return atom != None && XkbGetNamedIndicator(display, atom, nullptr, &on, nullptr, nullptr) && on;
    };
    return LockKeys{isOn("Caps Lock"), isOn("Num Lock"), isOn("Scroll Lock")};
#else
    return std::nullopt;
#endif
}

bool LockKeysHidden() { return QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

LockKeyWatcher::LockKeyWatcher(QObject* parent) : QObject(parent) {
#if NORVALE_HAVE_X11
    Display* display = X11Display();
    int opcode = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!display || !XkbQueryExtension(display, &opcode, &m_xkbEventBase, &errorBase, &major, &minor)) {
        m_xkbEventBase = -1;
        return;
    }
    // Only this kind of notice is changed; what else the connection asked of the extension
    // (Qt's own keyboard handling) stays as it is.
    XkbSelectEvents(display, XkbUseCoreKbd, XkbIndicatorStateNotifyMask, XkbIndicatorStateNotifyMask);
    XFlush(display);
    QCoreApplication::instance()->installNativeEventFilter(this);
#endif
}

LockKeyWatcher::~LockKeyWatcher() {
    if (m_xkbEventBase >= 0 && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool LockKeyWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#if NORVALE_HAVE_X11
    // An XCB event: its type in the first byte (the top bit marks one sent by a client), and
    // for the keyboard extension's events the kind of notice in the second.
    if (m_xkbEventBase < 0 || eventType != "xcb_generic_event_t") return false;
    const auto* bytes = static_cast<const unsigned char*>(message);
    if ((bytes[0] & 0x7f) == m_xkbEventBase && bytes[1] == XkbIndicatorStateNotify) emit changed();
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    return false;
}
