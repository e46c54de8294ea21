#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <optional>

struct LockKeys {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

// The state of the lock keys, where the windowing system lets us read it (X11); nothing
// elsewhere.
std::optional<LockKeys> ReadLockKeys();

// Whether the windowing system keeps the lock keys' state from its clients (Wayland): there
// is nothing to read then, and nothing to show.
bool LockKeysHidden();

// Says when the lock keys may have changed, from the windowing system's own notice (X11's
// keyboard extension reports each change of an indicator, whichever window has the focus).
// Nothing is polled: a viewer left alone is not woken by it.
class LockKeyWatcher : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit LockKeyWatcher(QObject* parent);
    ~LockKeyWatcher() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void changed();

private:
    int m_xkbEventBase = -1;  // none while no notice is asked for
};
