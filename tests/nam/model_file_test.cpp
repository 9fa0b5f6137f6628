// Reading a model file from disk: only a regular file (after links) of a bounded size is
// read, and anything else is refused at once, before the JSON reader sees a byte.
#include "model_limits.h"
#include "test_support.h"
#include "tiny_models.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nam::test
{
namespace
{
void make_sparse(const std::filesystem::path& path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}
} // namespace

TEST(ModelFile, OnlyRegularFilesOfBoundedSizeAreRead)
{
    TempDir dir;
    nam::testing::write_model(dir / "real.nam", tiny_model());
    std::filesystem::create_symlink(dir / "real.nam", dir / "link-to-real.nam");
    std::filesystem::create_symlink("/dev/zero", dir / "zero.nam");
    ASSERT_EQ(::mkfifo((dir / "pipe.nam").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.nam");
    make_sparse(dir / "at-the-limit.nam", static_cast<off_t>(limits::kMaxFileBytes));
    make_sparse(dir / "past-the-limit.nam", static_cast<off_t>(limits::kMaxFileBytes) + 1);
    make_sparse(dir / "2gb.nam", static_cast<off_t>(2) << 30);

    struct Case
    {
        std::filesystem::path path;
        std::string error; // empty: loads
    };
    const Case cases[] = {
        {dir / "real.nam", ""},
        {dir / "link-to-real.nam", ""},
        {"/dev/zero", "Model file is not a regular file."},
        {dir / "zero.nam", "Model file is not a regular file."},
        {dir / "pipe.nam", "Model file is not a regular file."},
        {dir / "folder.nam", "Model file is not a regular file."},
        {dir / "past-the-limit.nam", "Model file is larger than 64 MB."},
        {dir / "2gb.nam", "Model file is larger than 64 MB."},
        {dir / "missing.nam", "Config file doesn't exist!\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.string());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(error_message<std::runtime_error>([&] { get_dsp(c.path); }), c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }

    // A file of exactly the limit is read, and then found to be no JSON (all zero bytes).
    EXPECT_THROW(get_dsp(dir / "at-the-limit.nam"), nlohmann::json::parse_error);
}
} // namespace nam::test
