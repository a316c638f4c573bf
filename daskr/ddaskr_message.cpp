/*
 * Hands one DASKR diagnostic to the message writer xerrwd, with its text held in a fixed
 * 80-character buffer.
 */
#include "ddaskr_message.h"

#include "daux.h"

namespace daskr {

void ddaskrMessage(std::string_view text, int nerr, int level, int ni, int i1, int i2, int nr, double r1,
                   double r2) {
    constexpr std::size_t kBufferLength = 80;
    const odepack::FixedText<kBufferLength> buffer(text);
    // The length passed is capped at the buffer's size: a 100-character text gives nmes 80, and a
    // 30-character text gives 30.
    int nmes = static_cast<int>(text.size() < kBufferLength ? text.size() : kBufferLength);
    odepack::xerrwd(buffer, &nmes, &nerr, &level, &ni, &i1, &i2, &nr, &r1, &r2);
}

}  // namespace daskr
