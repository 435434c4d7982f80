/*
 * Runs image jobs end to end against a scripted server: a request is posted as the agent would
 * post it, the job goes on after the reply, and its outcome is read from the session's views, the
 * files on disk, the panel events and the provider's record. A job test calls use() first, since
 * that sets both the server's script and the registry pointing at it, and compares results only
 * after ended_view() has returned the finished job. The last test checks how provider, model,
 * shape and key are chosen, without a scripted server.
 */
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "images/images_fixture.hpp"
#include "sessions/images/image_jobs.hpp"
#include "sessions/images/image_notice.hpp"
#include "sessions/images/image_provider.hpp"
#include "sessions/session_commands.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using namespace pellora::sessions;
using namespace pellora::testing;
namespace core = pellora::core;
namespace providers = pellora::providers;

namespace {

// A session with its panel server, the agent "a1" (a command-line agent,
// so it wants notices) and a stand-in provider in the image role.
class ImageJobs : public ::testing::Test {
protected:
    // Replaces the server and the registry together, because the registry is built from the new
    // server's URL. Calling it again within a test starts a new script and a new count of
    // requests. Answers are served in order, and the last one serves again when more requests come
    // than the script has answers.
    void use(std::vector<ScriptedServer::Answer> script, bool with_key = true) {
        provider = std::make_unique<ScriptedServer>(std::move(script));
        world.rt->providers = image_registry(world.data, provider->url(), with_key);
    }

    // Takes the arguments by value so that it can add the command to them. The HTTP status goes
    // into last_status, which the next call overwrites, so check it before generating again.
    json generate(json args) {
        args["cmd"] = "image_generate";
        RawAnswer answer = world.post(args);
        last_status = answer.status;
        return json::parse(answer.body);
    }

    // For requests that should be accepted. A refusal is recorded with the whole body, and reading
    // the missing id then throws, which ends the test.
    std::string started_view(json args) {
        json body = generate(std::move(args));
        EXPECT_EQ(body["ok"], true) << body.dump();
        return body["data"]["view"]["id"].get<std::string>();
    }

    // Hands out a copy, so a record taken after one job can still be compared once a later job has
    // changed the registry. The record must exist, as the result of the search is dereferenced
    // unchecked.
    providers::Record provider_record() const { return *providers::find_record(*world.rt->providers, "p-openai"); }

    ToolsWorld world;
    std::unique_ptr<ScriptedServer> provider;
    int last_status = 0;
};

// Four images meet two taken names: number 2 by a real file, number 3 by a link that leads
// nowhere. Numbers 1 and 4 stay plain, while the other two keep their number and gain four hex
// digits.
TEST_F(ImageJobs, MakesEveryImageIntoWorkImagesAroundTakenNames) {
    use({image_answer(png_bytes), image_answer(png_bytes), image_answer(jpeg_bytes), image_answer(webp_bytes)});
    const fs::path images = world.folder / "work" / "images";
    write_file(images / "cover-2.png", "the person's own");
    // The third answer is a JPEG, so the name it tries first is cover-3.jpg. Under another
    // extension the link wouldn't be in its way.
    fs::create_symlink(world.dir.path() / "planted.jpg", images / "cover-3.jpg");

    // The prompt reaches both the job and the provider as "a cover for spring", without the outer
    // spaces and the control character. The space after \x01 also ends the escape: a hex digit
    // placed right behind it would be read as part of the number.
    json body = generate({{"prompt", "  a cover\x01 for spring  "}, {"count", 4}, {"name", "Cover"}, {"title", "Spring cover"}});
    ASSERT_EQ(last_status, 200) << body.dump();
    const json& data = body["data"];
    EXPECT_EQ(data["message"], "Generating 4 in the panel as “Spring cover” (OpenAI · gpt-image-1, from Account & "
                               "settings → AI providers).");
    // The name comes back in lower case, and the files are named after that form.
    EXPECT_EQ(data["view"]["name"], "cover");
    EXPECT_EQ(data["view"]["kind"], "images");
    // The reply shows the job as it starts: running, with none of its four images made. The
    // request named no shape, so 9:16 is the default.
    EXPECT_EQ(data["job"]["state"], "running");
    EXPECT_EQ(data["job"]["count"], 4);
    EXPECT_EQ(data["job"]["made"], 0);
    EXPECT_EQ(data["job"]["shape"], "9:16");

    ViewMeta view = ended_view(*world.session, data["view"]["id"]);
    ASSERT_TRUE(view.job);
    EXPECT_EQ(view.job->state, "done");
    EXPECT_EQ(view.job->prompt, "a cover for spring");
    EXPECT_FALSE(view.job->failure);
    ASSERT_EQ(view.job->items.size(), 4u);
    EXPECT_EQ(view.job->items[0].file, "work/images/cover-1.png");
    EXPECT_TRUE(std::regex_match(*view.job->items[1].file, std::regex("work/images/cover-2-[0-9a-f]{4}\\.png")));
    EXPECT_TRUE(std::regex_match(*view.job->items[2].file, std::regex("work/images/cover-3-[0-9a-f]{4}\\.jpg")));
    EXPECT_EQ(view.job->items[3].file, "work/images/cover-4.webp");
    for (const auto& item : view.job->items) {
        EXPECT_EQ(item.state, "done");
        EXPECT_TRUE(fs::is_regular_file(world.folder / *item.file));
    }
    // The third answer's bytes must be in the third file, even though its name had to change.
    EXPECT_EQ(read_file(world.folder / *view.job->items[2].file), jpeg_bytes);
    EXPECT_EQ(read_file(images / "cover-2.png"), "the person's own");
    EXPECT_FALSE(fs::exists(world.dir.path() / "planted.jpg"));

    // What the panel saw: the view created, each image working then done,
    // the end; and what the file keeps.
    auto events = world.events_named("session://panel");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["reason"], "created");
    EXPECT_EQ(events.back()["view"]["job"]["state"], "done");
    // One event for the new view, two for each of the four images and one for the end make 10. A
    // change in how often a job reports has to change this sum.
    EXPECT_EQ(events.size(), 1u + 4 * 2 + 1);
    // Read back from disk, so the end of the job was saved and not just kept in memory.
    EXPECT_EQ(read_session_meta(world.folder)->views.back().job->state, "done");
    // A provider that was never tested stays so after it worked.
    EXPECT_EQ(provider_record().status, "untested");
    // With nothing to note about the provider, its file isn't written at all.
    EXPECT_FALSE(fs::exists(world.data / "providers.json"));
    EXPECT_EQ(provider->requests().size(), 4u);
    EXPECT_EQ(provider->bodies()[0]["prompt"], "a cover for spring");
    EXPECT_EQ(provider->bodies()[0]["model"], "gpt-image-1");
}

TEST_F(ImageJobs, RefusesBadRequestsBeforeWritingAnything) {
    use({image_answer(png_bytes)});
    // This view serves the name_in_use case, and it is the 1 in the view counts below: a refused
    // request must add no view of its own.
    world.session->meta.views.push_back(ViewMeta{.id = "v00000001", .name = "page", .title = "Page", .kind = "page"});
    struct Case {
        json args;
        std::string code;
        int status;
        std::string message;
    };
    // The limits are tried one step outside: 4001 characters against 4000, and counts of 0 and 9
    // against 1 to 8. A prompt of just spaces and control characters counts as no prompt.
    for (const auto& c : std::vector<Case>{
             {{{"prompt", " \x01\x02 "}}, "usage", 400, "Give a prompt: --prompt \"…\" or --prompt-file <file>."},
             {{{"prompt", std::string(4001, 'x')}}, "usage", 400, "The prompt is longer than 4000 characters."},
             {{{"prompt", "p"}, {"count", 0}}, "usage", 400, "--count is 1 to 8."},
             {{{"prompt", "p"}, {"count", 9}}, "usage", 400, "--count is 1 to 8."},
             {{{"prompt", "p"}, {"shape", "4:3"}}, "usage", 400, "--shape is 9:16, 1:1 or 16:9."},
             {{{"prompt", "p"}, {"name", "page"}}, "name_in_use", 409, "“page” is another kind of view; pick another --name."},
         }) {
        json body = generate(c.args);
        EXPECT_EQ(last_status, c.status) << c.message;
        EXPECT_EQ(body["error"]["code"], c.code);
        EXPECT_EQ(body["error"]["message"], c.message);
    }
    EXPECT_EQ(world.session->meta.views.size(), 1u);
    EXPECT_TRUE(provider->requests().empty());

    // A key-based provider without its key fails before any view is made.
    use({image_answer(png_bytes)}, false);
    json body = generate({{"prompt", "p"}});
    EXPECT_EQ(last_status, 409);
    EXPECT_EQ(body["error"]["code"], "key_rejected");
    EXPECT_EQ(body["error"]["message"], "The key for OpenAI is missing from the system keyring. Replace it in AI providers.");
    EXPECT_EQ(world.session->meta.views.size(), 1u);

    // An empty configuration has no provider left for the image role, which is a different refusal
    // from a provider that lacks its key.
    world.rt->providers->replace_config({});
    body = generate({{"prompt", "p"}});
    EXPECT_EQ(body["error"]["code"], "no_provider");
}

// Values of the wrong type are read as if they had been left out, while the test above refuses
// whole numbers out of range. A count of -2, 2.5 or "3" therefore gives 1 image, and a shape of 5
// gives 9:16.
TEST_F(ImageJobs, ReadsLooseArgumentsAsTheirDefaults) {
    use({image_answer(png_bytes)});
    struct Case {
        json args;
        std::size_t count;
        std::string title, name, shape;
    };
    const std::string long_title(200, 't');
    // The first prompt has exactly 4000 characters and passes. The 200-letter title is cut to 120,
    // and as that case gives no name, the name is made from the title and cut to 64. A blank title
    // falls back to "Images", and its name to "images".
    for (const auto& c : std::vector<Case>{
             {{{"prompt", std::string(4000, 'x')}, {"count", -2}, {"name", "a"}}, 1, "Images", "a", "9:16"},
             {{{"prompt", "p"}, {"count", 2.5}, {"name", "b"}, {"shape", "1:1"}}, 1, "Images", "b", "1:1"},
             {{{"prompt", "p"}, {"count", "3"}, {"name", "c"}, {"shape", 5}}, 1, "Images", "c", "9:16"},
             {{{"prompt", "p"}, {"count", 2}, {"title", long_title}}, 2, std::string(120, 't'), std::string(64, 't'), "9:16"},
             {{{"prompt", "p"}, {"title", "  \n "}}, 1, "Images", "images", "9:16"},
         }) {
        json body = generate(c.args);
        ASSERT_EQ(last_status, 200) << body.dump();
        EXPECT_EQ(body["data"]["job"]["count"], c.count);
        EXPECT_EQ(body["data"]["view"]["title"], c.title);
        EXPECT_EQ(body["data"]["view"]["name"], c.name);
        EXPECT_EQ(body["data"]["job"]["shape"], c.shape);
        // Waiting here keeps the jobs from overlapping; how they end isn't compared.
        ended_view(*world.session, body["data"]["view"]["id"]);
    }
}

TEST_F(ImageJobs, AFailureStopsTheJobMarksTheProviderAndARetryMakesOnlyWhatIsMissing) {
    const json refused = {{"error", {{"message", "Incorrect API key provided: sk-test-key-1234"}}}};
    // Three answers serve five requests: the first image is made, the second is refused, and the
    // last answer is given to all three images of the retry.
    use({image_answer(png_bytes), {401, refused}, image_answer(png_bytes)});
    const std::string view_id = started_view({{"prompt", "p"}, {"count", 4}, {"name", "set"}});
    ViewMeta failed = ended_view(*world.session, view_id);
    ASSERT_TRUE(failed.job && failed.job->failure);
    EXPECT_EQ(failed.job->state, "failed");
    EXPECT_EQ(failed.job->failure->kind, "key_rejected");
    EXPECT_EQ(failed.job->items[0].state, "done");
    // Only the second image was refused. The third and fourth were never asked for, but they are
    // marked failed too, so the retry picks them up.
    for (int i : {1, 2, 3}) EXPECT_EQ(failed.job->items[i].state, "failed");
    auto notice = job_notice(failed);
    ASSERT_TRUE(notice);
    EXPECT_NE(notice->text.find("Made 1 of 4 images (work/images/set-1.png). Nothing was retried."), std::string::npos)
        << notice->text;

    // A rejected key turns the provider's status to bad, and the record keeps the same failure as
    // the job.
    providers::Record bad = provider_record();
    EXPECT_EQ(bad.status, "bad");
    EXPECT_EQ(bad.last_error, failed.job->failure);
    // The server's message repeats the key, so this checks that the kept failure doesn't carry it
    // along. The next line shows that the failure also reaches the disk.
    EXPECT_EQ(bad.last_error->message.find("sk-test-key-1234"), std::string::npos);
    EXPECT_NE(read_file(world.data / "providers.json").find("\"key_rejected\""), std::string::npos);

    auto retried = image_retry_body(*world.rt, world.session->id, view_id);
    ASSERT_TRUE(retried) << retried.error().message;
    EXPECT_EQ((*retried)["job"]["state"], "running");
    // A retry gets a new job id but keeps the first start time, as the check on started_at below
    // shows.
    EXPECT_NE((*retried)["job"]["id"], failed.job->id);
    ViewMeta done = ended_view(*world.session, view_id);
    EXPECT_EQ(done.job->state, "done");
    EXPECT_EQ(done.job->started_at, failed.job->started_at);
    EXPECT_EQ(done.job->items[0].file, "work/images/set-1.png");
    // Item 1 becomes set-2.png, item 2 set-3.png and item 3 set-4.png. The names are plain because
    // the failed attempt left no files to step around.
    for (int i : {1, 2, 3}) EXPECT_EQ(done.job->items[i].file, "work/images/set-" + std::to_string(i + 1) + ".png");
    // One request before the failure, the refused one, and three for the retry.
    EXPECT_EQ(provider->requests().size(), 5u);
    providers::Record mended = provider_record();
    // Success clears a bad mark and its error, whereas a provider that was merely untested stays
    // untested.
    EXPECT_EQ(mended.status, "ok");
    EXPECT_FALSE(mended.last_error);

    // With all four images made there is nothing left to retry, so this is a conflict and not an
    // empty job.
    auto again = image_retry_body(*world.rt, world.session->id, view_id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), core::command_error("conflict", "Every image here was made."));
    auto gone = image_retry_body(*world.rt, world.session->id, "v99999999");
    EXPECT_EQ(gone.error(), core::command_error("not_found", "This view is no longer in the session."));
}

TEST_F(ImageJobs, LimitsAreNotedAndUnreachableProvidersLeftAlone) {
    const json used_up = {{"error", {{"message", "quota"}}}};
    // One answer for each job, since a request without a count makes one image.
    use({{429, used_up}, {400, {{"error", {{"message", "nope"}}}}}});
    ViewMeta limited = ended_view(*world.session, started_view({{"prompt", "p"}, {"name", "one"}}));
    EXPECT_EQ(limited.job->failure->kind, "limit_reached");
    providers::Record noted = provider_record();
    // A limit is noted as the last error but leaves the status alone, unlike a rejected key.
    EXPECT_EQ(noted.status, "untested");
    EXPECT_EQ(noted.last_error, limited.job->failure);

    ViewMeta other = ended_view(*world.session, started_view({{"prompt", "p"}, {"name", "two"}}));
    EXPECT_EQ(other.job->failure->kind, "provider_error");
    // The 400 ends the second job as provider_error, which isn't noted on the record: the limit
    // from the first job is still its last error.
    EXPECT_EQ(provider_record().last_error, limited.job->failure);
}

TEST_F(ImageJobs, ACancelEndsTheJobWithoutAFailureAndTheNameStaysBusyUntilThen) {
    // The answer is held back for 10 seconds, which keeps the job running while the test tries the
    // busy name, the retry and the cancel.
    use({image_answer(png_bytes, 10s)});
    const std::string view_id = started_view({{"prompt", "p"}, {"count", 3}, {"name", "slow"}});
    // The cancel has to meet a request that is already at the server, so wait until it arrives.
    ASSERT_TRUE(wait_until([&] { return provider->requests().size() == 1; }, 5s));

    json busy = generate({{"prompt", "p"}, {"name", "slow"}});
    EXPECT_EQ(last_status, 409);
    EXPECT_EQ(busy["error"]["code"], "conflict");
    EXPECT_EQ(busy["error"]["message"], "“slow” is still generating. Wait for it, or pick another --name.");
    EXPECT_EQ(image_retry_body(*world.rt, world.session->id, view_id).error(),
              core::command_error("conflict", "These images are still generating."));

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(image_cancel_body(*world.rt, world.session->id, view_id), json(nullptr));
    ViewMeta cancelled = ended_view(*world.session, view_id, 3s);
    // Two seconds is well under the 10 the answer takes, so passing means the cancel broke off the
    // waiting request instead of sitting it out.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
    EXPECT_EQ(cancelled.job->state, "cancelled");
    EXPECT_FALSE(cancelled.job->failure);
    // All three items end as cancelled, also the two that were never asked for.
    for (const auto& item : cancelled.job->items) EXPECT_EQ(item.state, "cancelled");
    auto notice = job_notice(cancelled);
    EXPECT_EQ(notice->summary, "Images cancelled · made 0 of 3");
    EXPECT_TRUE(notice->text.ends_with("in the panel. Made 0 of 3 images."));
    // A cancel says nothing about the provider, so its record and its file stay as they were.
    EXPECT_EQ(provider_record().status, "untested");
    EXPECT_FALSE(fs::exists(world.data / "providers.json"));
    EXPECT_EQ(image_cancel_body(*world.rt, world.session->id, view_id).error(),
              core::command_error("conflict", "These images aren’t generating."));

    // Once it ended, the name makes a new job in the same view.
    use({image_answer(png_bytes)});
    // Set by hand to show that a new job in the same view clears it: the saved asset belongs to
    // the images being replaced.
    world.session->meta.views.back().saved_asset_id = "asset-1";
    json reused = generate({{"prompt", "again"}, {"name", "slow"}});
    EXPECT_EQ(reused["data"]["view"]["id"], view_id);
    EXPECT_NE(reused["data"]["job"]["id"], cancelled.job->id);
    EXPECT_EQ(world.events_named("session://panel").back()["reason"], "updated");
    ViewMeta remade = ended_view(*world.session, view_id);
    EXPECT_FALSE(remade.saved_asset_id);
    // The new job's single item replaces the three cancelled ones; nothing is added to the old
    // list.
    EXPECT_EQ(remade.job->items.size(), 1u);
}

TEST_F(ImageJobs, StatusFindsAViewByIdOrNameAndMarksTheOutcomeSeen) {
    use({image_answer(png_bytes)});
    const std::string view_id = started_view({{"prompt", "p"}, {"name", "look"}});
    ViewMeta done = ended_view(*world.session, view_id);
    // The view's id and its name must lead to the same answer.
    for (const std::string& wanted : {view_id, std::string("look")}) {
        json body = json::parse(world.post({{"cmd", "image_status"}, {"view", wanted}}).body);
        // The parentheses around the json value are needed: the macro would otherwise split its
        // arguments at the commas inside the braces.
        EXPECT_EQ(body["data"]["view"], (json{{"id", view_id}, {"kind", "images"}, {"name", "look"}, {"title", "Images"}}));
        // Braces around one string make an array of one element, which is the form files has.
        EXPECT_EQ(body["data"]["job"]["files"], (json{"work/images/look-1.png"}));
        EXPECT_EQ(body["data"]["job"]["made"], 1);
        EXPECT_EQ(body["data"]["job"]["provider"], "OpenAI");
        EXPECT_EQ(body["data"]["job"]["failure"], nullptr);
    }
    std::lock_guard lock(world.session->seen_image_jobs_lock);
    // The job's id is kept here and not the view's, so a later job in the same view, which gets a
    // new id, starts out unseen.
    EXPECT_TRUE(world.session->seen_image_jobs.contains(done.job->id));

    RawAnswer unknown = world.post({{"cmd", "image_status"}, {"view", "nothing"}});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(json::parse(unknown.body)["error"]["message"], "No images view “nothing”.");
}

TEST_F(ImageJobs, ClosingMidJobLeavesItRunningAndReopeningCallsItInterrupted) {
    // The first image is made at once, the second is held back so that the session closes around
    // it, and the last answer serves both images of the retry.
    use({image_answer(png_bytes), image_answer(png_bytes, 10s), image_answer(png_bytes)});
    const std::string view_id = started_view({{"prompt", "p"}, {"count", 3}, {"name", "late"}});
    // The second request is sent only after the first image is finished, so from here on the item
    // states are known.
    ASSERT_TRUE(wait_until([&] { return provider->requests().size() == 2; }, 5s));
    world.close();

    auto saved = read_session_meta(world.folder);
    ASSERT_TRUE(saved);
    const ImageJob& left = *saved->views.back().job;
    // Closing writes no end for the job: the file keeps one item done, one working and one
    // waiting. Only opening the session again turns the job and its unfinished items into
    // interrupted.
    EXPECT_EQ(left.state, "running");
    EXPECT_EQ(left.items[0].state, "done");
    EXPECT_EQ(left.items[1].state, "working");
    EXPECT_EQ(left.items[2].state, "waiting");

    auto reopened = session_open_body(*world.rt, world.session->id, "u1", {"p1", "Brand"}, "http://127.0.0.1:9");
    ASSERT_TRUE(reopened) << reopened.error().message;
    const json& job = (*reopened)["views"].back()["job"];
    EXPECT_EQ(job["state"], "interrupted");
    EXPECT_EQ(job["items"][0]["state"], "done");
    EXPECT_EQ(job["items"][1]["state"], "interrupted");
    EXPECT_EQ(job["items"][2]["state"], "interrupted");

    // The session was opened anew, so it is looked up by id; world.session still refers to the one
    // that was closed.
    auto session = *lookup_open_session(*world.rt, world.session->id);
    auto retried = image_retry_body(*world.rt, session->id, view_id);
    ASSERT_TRUE(retried) << retried.error().message;
    ViewMeta done = ended_view(*session, view_id);
    EXPECT_EQ(done.job->state, "done");
    EXPECT_EQ(done.job->items[0].file, "work/images/late-1.png");
    // Only the two missing images were asked for again.
    EXPECT_EQ(provider->requests().size(), 4u);
    // world.close() ran before the session was reopened, so this one is closed by hand.
    close_session(*world.rt, session->id);
}

}  // namespace

namespace {

// Starts from the defaults, then changes the configuration step by step. A shape in the request
// wins over the role's, and the role's wins over 9:16.
TEST(ImageProvider, TakesTheRoleItsModelAndShapeAndTheKeyOnlyWhereOneIsNeeded) {
    TempDir dir;
    auto registry = image_registry(dir.path(), "http://127.0.0.1:9");
    auto target = choose_image_provider(*registry, std::nullopt);
    ASSERT_TRUE(target) << target.error().message;
    EXPECT_EQ(target->provider_id, "p-openai");
    EXPECT_EQ(target->image, "openai");
    EXPECT_EQ(target->base_url, "http://127.0.0.1:9");
    EXPECT_EQ(target->model, "gpt-image-1");
    EXPECT_EQ(target->shape, "9:16");
    EXPECT_EQ(target->key, "sk-test-key-1234");

    // This is a copy, so edits to it take effect only through replace_config.
    providers::Config config = registry->copy_config();
    config.roles["image"] = providers::Role{"p-openai", std::nullopt, std::string("1:1")};
    // The first record is p-openai, and the model it lists here takes the place of gpt-image-1.
    config.providers[0].image_models = {"dall-e-3"};
    registry->replace_config(config);
    target = choose_image_provider(*registry, std::nullopt);
    EXPECT_EQ(target->model, "dall-e-3");
    EXPECT_EQ(target->shape, "1:1");
    EXPECT_EQ(choose_image_provider(*registry, std::string("16:9"))->shape, "16:9");

    // The person's own Codex needs no key.
    config.providers.push_back(providers::Record{.id = "p-codex", .kind = "codex", .name = "Codex", .status = "ok"});
    config.roles["image"] = providers::Role{"p-codex", std::nullopt, std::nullopt};
    registry->replace_config(config);
    target = choose_image_provider(*registry, std::nullopt);
    ASSERT_TRUE(target) << target.error().message;
    EXPECT_EQ(target->image, "codex");
    // An empty key is a valid result for this kind, where the key-based provider is refused
    // without one.
    EXPECT_FALSE(target->key);
    EXPECT_EQ(target->model, "gpt-image");
}

}  // namespace
