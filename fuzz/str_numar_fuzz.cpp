// StrNumar for any number and digit count a caller can pass. Input: eight bytes of the number,
// then two of the digit count.

#include "engine/naming/number_text.h"
#include "fuzz_support.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 10)
        return 0;
    std::int64_t nr = 0;
    std::int16_t n = 0;
    std::memcpy(&nr, data, sizeof nr);
    std::memcpy(&n, data + sizeof nr, sizeof n);

    const std::string text = quolbex::StrNumar(nr, n);
    const std::string plain = std::to_string(nr);
    // Filled to n characters, never shortened.
    FUZZ_CHECK(text.size() == std::max<std::size_t>(plain.size(), n > 0 ? std::size_t(n) : 0));
    // The number's own text at the end, zeros only before it.
    FUZZ_CHECK(text.ends_with(plain));
    const std::size_t fill = text.size() - plain.size();
    FUZZ_CHECK(std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(fill),
                           [](char c) { return c == '0'; }));
    // Read back: leading zeros do not change a number; a zero before a minus sign is no number.
    const auto read = quolbex::parseWholeNumber(text);
    if (nr >= 0 || fill == 0)
        FUZZ_CHECK(read == nr);
    else
        FUZZ_CHECK(!read.has_value());
    return 0;
}
