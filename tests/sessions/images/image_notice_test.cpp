/*
 * Builds image views in given states and compares the text and summary from job_notice word for
 * word. Each end has its own wording, filled in from the view's title and name, the job's id, the
 * number of images made, their files and, for a failure, its message. A state that isn't an end,
 * or a view without a job, gives no notice.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "providers/failure.hpp"
#include "sessions/images/image_notice.hpp"

using namespace pellora::sessions;

namespace {

// The first made items are done and have a file, the rest are failed without one: a total of 4
// with 1 made gives cover-1.png and three failed items. The rest are failed whatever the job's
// state, so the cancelled and interrupted cases rest on the job's state and not on matching items.
ViewMeta images_view(std::string state, int total, int made, std::optional<std::string> failure_message = std::nullopt) {
    ViewMeta view;
    view.id = "v1234abcd";
    view.kind = "images";
    view.name = "cover";
    view.title = "Cover";
    ImageJob job;
    job.id = "j0123456789ab";
    job.state = std::move(state);
    for (int i = 0; i < total; ++i)
        job.items.push_back({i < made ? "done" : "failed",
                             i < made ? std::optional("work/images/cover-" + std::to_string(i + 1) + ".png") : std::nullopt,
                             std::nullopt});
    // The kind is the same for each message, as the cases compare only wording. Without a message
    // the job has no failure at all, which brings out the general phrase "the image provider
    // failed".
    if (failure_message) job.failure = pellora::providers::provider_failure("unreachable", *failure_message);
    view.job = std::move(job);
    return view;
}

TEST(JobNotice, WordsEveryEnd) {
    struct Case {
        ViewMeta view;
        std::string text;
        std::string summary;
    };
    const std::string job = "“Cover” (view cover, job j0123456789ab)";
    // A finished job gives a plain count, with "image" for 1 and "images" for 2, while the other
    // ends say how many of the total were made. The list of files drops out when none were made.
    // The message ending in "retry..." loses its dots: the text closes it with one full stop, the
    // summary with none.
    for (const auto& c : std::vector<Case>{
             {images_view("done", 1, 1),
              "[pellora] Your image job " + job + " finished: made 1 image (work/images/cover-1.png). They are in the "
                                                  "panel. Carry on with what you were doing.",
              "1 image finished"},
             {images_view("done", 2, 2),
              "[pellora] Your image job " + job + " finished: made 2 images (work/images/cover-1.png, "
                                                  "work/images/cover-2.png). They are in the panel. Carry on with what "
                                                  "you were doing.",
              "2 images finished"},
             {images_view("failed", 4, 1, "Couldn’t reach OpenAI (timed out). Check your connection and retry..."),
              "[pellora] Your image job " + job + " failed: Couldn’t reach OpenAI (timed out). Check your connection "
                                                  "and retry. Made 1 of 4 images (work/images/cover-1.png). Nothing was "
                                                  "retried.",
              "Images failed · Couldn’t reach OpenAI (timed out). Check your connection and retry"},
             {images_view("failed", 2, 0),
              "[pellora] Your image job " + job + " failed: the image provider failed. Made 0 of 2 images. Nothing was "
                                                  "retried.",
              "Images failed · the image provider failed"},
             {images_view("cancelled", 3, 0),
              "[pellora] The person cancelled your image job " + job + " in the panel. Made 0 of 3 images.",
              "Images cancelled · made 0 of 3"},
             {images_view("interrupted", 2, 1),
              "[pellora] Your image job " + job + " was interrupted when pellora closed. Made 1 of 2 images "
                                                  "(work/images/cover-1.png). It was not retried; the provider may have "
                                                  "charged for images that weren’t saved.",
              "Images interrupted · made 1 of 2"},
         }) {
        auto notice = job_notice(c.view);
        // The expected text is printed on failure because it is what tells the cases in this loop
        // apart.
        ASSERT_TRUE(notice) << c.text;
        EXPECT_EQ(notice->text, c.text);
        EXPECT_EQ(notice->summary, c.summary);
    }
    EXPECT_FALSE(job_notice(images_view("running", 2, 1)));
    // A state that job_notice has no wording for is treated like a running job and gives nothing.
    EXPECT_FALSE(job_notice(images_view("paused", 2, 1)));
    // The state was done before the reset, so it is the missing job alone that leaves the notice
    // out.
    ViewMeta without_job = images_view("done", 1, 1);
    without_job.job.reset();
    EXPECT_FALSE(job_notice(without_job));
}

}  // namespace
