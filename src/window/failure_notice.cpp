#include "window/failure_notice.hpp"

namespace window {

FailureNotice::Act FailureNotice::on_status(const Seen& seen) {
    if (seen.running) {
        told_ = false;
        if (!shown_) return Act::Nothing;
        shown_ = false;
        return Act::Withdraw;
    }
    // A start in between (Retry, a restart) leaves a shown notification up: the trouble is not over yet.
    if (!seen.trouble || told_ || seen.shell_active) return Act::Nothing;
    told_ = true;
    shown_ = true;
    return Act::Show;
}

void FailureNotice::on_activated() {
    shown_ = false;
    told_ = false;
}

platform::Notice notice_for(const StatusView& view, i18n::Lang lang) {
    static constexpr i18n::Texts kShow = {"Show", "显示", "顯示"};
    platform::Notice notice;
    notice.summary = view.status;
    if (view.hint && !view.hint->empty())
        notice.body = *view.hint;
    else if (view.detail)
        notice.body = view.detail->substr(0, view.detail->find('\n'));
    notice.action_label = std::string(lang.pick(kShow));
    return notice;
}

}  // namespace window
