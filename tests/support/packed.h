// Fields of the platform's 2-byte-packed records may sit misaligned for
// their type; the test macros bind references, so such a field is copied out
// first: EXPECT_EQ(Packed(record->field), value).
#ifndef TESTS_SUPPORT_PACKED_H
#define TESTS_SUPPORT_PACKED_H

namespace testing_support {

template <typename T>
T Packed(T value)
{
    return value;
}

}   // namespace testing_support

#endif
