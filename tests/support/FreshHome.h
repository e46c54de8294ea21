#pragma once

#include <QString>

namespace nvtest {

// Points HOME, the XDG folders and TMPDIR at a fresh temporary folder for the life of
// the object, so that no test ever reads or writes the real home or system folders.
class FreshHome {
public:
    FreshHome();
    ~FreshHome();
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

    QString root() const { return m_root; }

private:
    QString m_root;
};

// The TIFF corpus of public test suites, or an empty string when it is not beside the checkout.
QString CorpusDir();

}  // namespace nvtest
