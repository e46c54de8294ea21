#include "JpegTurn.h"

namespace nv::writer {

JpegTurnResult TurnJpegPage(PageWork&, const Turn&, bool, PageTags&, const std::function<bool()>&) {
    return JpegTurnResult::NotHere;
}

}  // namespace nv::writer
