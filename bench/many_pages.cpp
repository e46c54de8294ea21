// The write-back of a file of many small pages, as the viewer does it (every page libtiff
// reads, the count checked again in the new file), for bench/many-pages.sh:
//
//   many_pages make FILE PAGES lzw|none     writes PAGES pages of 100 x 80 RGB
//   many_pages write FILE OUT last|all       writes FILE into OUT, the last page or every page turned
//
// Prints the seconds taken to stdout.

#include "Fixtures.h"
#include "PageWriteBack.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// No QCoreApplication: the write-back needs none.
int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "make") == 0) {
        if (!nvtest::WriteTypedSheets(QFile::decodeName(argv[2]), std::atoi(argv[3]),
                                      std::strcmp(argv[4], "lzw") == 0)) {
            std::fprintf(stderr, "%s: cannot be written\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc != 5 || std::strcmp(argv[1], "write") != 0) {
        std::fprintf(stderr, "usage: %s make FILE PAGES lzw|none | write FILE OUT last|all\n", argv[0]);
        return 2;
    }
    nv::WriteBackJob job;
    job.source = QFile::decodeName(argv[2]);
    const QString out = QFile::decodeName(argv[3]);
    const bool all = std::strcmp(argv[4], "all") == 0;
    QElapsedTimer timer;
    timer.start();
    // As the viewer shows the file: its pages are counted before anything is turned.
    job.shownPages = nv::LibtiffPageCount(job.source);
    job.angles.assign(size_t(std::max(job.shownPages, 0)), all ? 90 : 0);
    if (!job.angles.empty()) job.angles.back() = 90;
    int reported = 0;
    job.progress = [&reported](int done, int) { reported = done; };
    QString why;
    if (!nv::WritePagesBack(job, out, &why)) {
        std::fprintf(stderr, "%s\n", qPrintable(why));
        return 1;
    }
    std::printf("%.3f\n", double(timer.nsecsElapsed()) / 1e9);
    return reported == job.shownPages ? 0 : 1;
}
