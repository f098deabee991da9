/*
 * Checks that a byte source, from memory or from a file, gives no more bytes than it has and
 * reports the shortfall through the returned count.
 */
#include "platform/base/ByteSource.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

TEST(ByteSource, ReadsAreBoundedByTheSize)
{
    const auto source = Base::KCBaseByteSource::FromBuffer({1, 2, 3, 4, 5});
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(source->GetSize(), 5u);
    // Eight bytes are asked for, but only 4 and 5 remain from offset 3.
    EXPECT_EQ(source->ReadAt(3, buffer, 8), 2u);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(source->ReadAt(5, buffer, 1), 0u);
    // The largest offset plus one would wrap to 0, so a bounds check by plain addition would let
    // it through.
    EXPECT_EQ(source->ReadAt(~0ull, buffer, 1), 0u);
    EXPECT_FALSE(source->ReadExact(1, buffer, 5));
}

TEST(ByteSource, FileThatShrinksGivesShortReads)
{
    const TestSupport::TempFolder folder;
    const auto path = folder / "shrinking";
    {
        std::ofstream out(path, std::ios::binary);
        out << "0123456789";
    }
    std::string error;
    const auto source = Base::KCBaseByteSource::OpenFile(path, error);
    ASSERT_TRUE(source) << error;
    // The file is cut after the open, so the size seen then no longer holds: offset 0 gives the
    // four bytes left, offset 6 none.
    std::filesystem::resize_file(path, 4);
    char buffer[10];
    EXPECT_EQ(source->ReadAt(0, buffer, 10), 4u);
    EXPECT_EQ(source->ReadAt(6, buffer, 4), 0u);
    std::filesystem::remove(path);

    EXPECT_FALSE(Base::KCBaseByteSource::OpenFile(path, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(Base::KCBaseByteSource::OpenFile(std::filesystem::temp_directory_path(), error));
}
