// Every kit control on one page, for looking at and for screen tests.
import { useState, type ReactNode } from "react";
import { Inbox, Pencil, Plus } from "lucide-react";
import {
  ActionMenu,
  ActionRow,
  Alert,
  Badge,
  Button,
  Checkbox,
  DisclosureRow,
  EmptyState,
  FilterSelect,
  InlineNotice,
  Input,
  Notice,
  RadioCards,
  SaveFailureNotice,
  Segmented,
  Select,
  SettingRow,
  Skeleton,
  Spinner,
  SurfaceCard,
  SurfaceCardRow,
  Switch,
  Tabs,
  Textarea,
  Toast,
  type SelectValue,
} from "../kit";
import { FaultDemo } from "./FaultDemo";
import { SheetsDemo } from "./SheetsDemo";
import { VisibilityDemo } from "./VisibilityDemo";
import { TimeText } from "../i18n/TimeText";

const FRUIT = [
  { value: "banana", label: "Banana" },
  { value: "blueberry", label: "Blueberry" },
  { value: "cherry", label: "Cherry" },
];
const MANY = [...FRUIT, { value: "date", label: "Date", disabled: true }, { value: "elder", label: "Elderberry" }, { value: "fig", label: "Fig" }];

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="flex flex-col gap-3">
      <h2 className="text-base font-semibold">{title}</h2>
      <div className="flex flex-wrap items-start gap-3">{children}</div>
    </section>
  );
}

export function Gallery() {
  const [fruit, setFruit] = useState<SelectValue | undefined>();
  const [changes, setChanges] = useState(0);
  const [filter, setFilter] = useState<SelectValue | undefined>("all");
  const [checked, setChecked] = useState<boolean | "indeterminate">("indeterminate");
  const [on, setOn] = useState(false);
  const [radio, setRadio] = useState("a");
  const [when, setWhen] = useState("now");
  const [segment, setSegment] = useState("list");
  const [tab, setTab] = useState("one");
  const [disclosed, setDisclosed] = useState(false);
  const [chosenAction, setChosenAction] = useState("");
  const [failure, setFailure] = useState("");

  return (
    <main className="mx-auto flex max-w-4xl flex-col gap-8 p-6 pb-[60vh]">
      <h1 className="text-2xl font-semibold tracking-tight">Kit gallery</h1>

      <Section title="Buttons">
        <Button>Save</Button>
        <Button type="outlined">Cancel</Button>
        <Button type="text">More</Button>
        <Button danger>Delete</Button>
        <Button type="outlined" color="error">
          Remove
        </Button>
        <Button size="small" icon={<Plus size={14} />}>
          Add
        </Button>
        <Button size="large">Large</Button>
        <Button data-testid="icon-only" icon={<Pencil size={16} />} aria-label="Edit" />
        <Button data-testid="loading" loading icon={<Pencil size={16} />}>
          Saving
        </Button>
        <Button disabled>Disabled</Button>
        <Spinner />
      </Section>

      <Section title="Fields">
        <div className="w-72">
          <Input id="name" label="Name" labelMessage="(optional)" placeholder="Your name" description="Shown to your team." />
        </div>
        <div className="w-72">
          <Input id="email" label="Email" error="Enter a valid email." description="We never share it." aria-describedby="email-note" />
          <span id="email-note" hidden>
            note
          </span>
        </div>
        <div className="w-72">
          <Input id="reserve" label="Reserved" reserveError />
        </div>
        <div className="w-72">
          <Textarea id="notes" label="Notes" />
        </div>
        <input type="file" />
      </Section>

      <Section title="Selects">
        <div className="w-64">
          <label id="fruit-label" className="text-[13px] font-semibold">
            Fruit
          </label>
          <Select
            id="fruit"
            aria-labelledby="fruit-label"
            options={FRUIT}
            value={fruit}
            placeholder="Pick a fruit"
            allowClear
            onChange={(v) => {
              setFruit(v);
              setChanges((n) => n + 1);
            }}
          />
          <output data-testid="fruit-value">
            {String(fruit ?? "")}|{changes}
          </output>
        </div>
        <div className="w-64">
          <Select id="many" aria-label="Many" options={MANY} defaultValue="cherry" showSearch />
        </div>
        <FilterSelect
          label="Status"
          value={filter}
          defaultValue="all"
          options={[
            { value: "all", label: "All" },
            { value: "draft", label: "Draft" },
          ]}
          onChange={setFilter}
        />
      </Section>

      <Section title="Choices">
        <Checkbox
          data-testid="check"
          label="Indeterminate first"
          helperText="Click makes it checked"
          checked={checked === true}
          indeterminate={checked === "indeterminate"}
          onCheckedChange={(v) => setChecked(v)}
        />
        <Switch on={on} onChange={setOn} label="Notifications" />
        <RadioCards
          aria-label="Plan"
          value={radio}
          onChange={setRadio}
          options={[
            { value: "a", label: "Alpha", aside: "Free" },
            { value: "b", label: "Beta" },
            { value: "c", label: "Gamma", disabled: true },
          ]}
        />
        <div className="w-80">
          <RadioCards
            aria-label="When"
            value={when}
            onChange={setWhen}
            options={[
              { value: "now", label: "Publish now" },
              { value: "later", label: "Schedule on Facebook", aside: "Facebook holds the post and publishes it at this time. You can change or cancel it from Publishing until then." },
            ]}
          />
        </div>
        <Segmented
          aria-label="View"
          value={segment}
          onChange={setSegment}
          options={[
            { value: "list", label: "List" },
            { value: "grid", label: "Grid" },
            { value: "icon", icon: <Inbox size={14} />, title: "Inbox" },
          ]}
        />
      </Section>

      <Section title="Tabs and menus">
        <Tabs
          aria-label="Sections"
          value={tab}
          onChange={setTab}
          tabs={[
            { value: "one", label: "One", count: 3 },
            { value: "two", label: "Two" },
          ]}
        />
        <div data-testid="menu-row" onClick={() => setChosenAction("row")}>
          <ActionMenu
            title="Actions"
            icon={<Pencil size={14} />}
            items={[
              { key: "edit", label: "Edit", onSelect: () => setChosenAction("edit") },
              { key: "archive", label: "Archive", hint: "Hide it from lists", disabled: true },
              { key: "copy", label: "Copy", onSelect: () => setChosenAction("copy") },
              { key: "delete", label: "Delete", danger: true, onSelect: () => setChosenAction("delete") },
            ]}
          />
          <output data-testid="menu-value">{chosenAction}</output>
        </div>
      </Section>

      <Section title="Notices and badges">
        <Notice title="Heads up">Neutral notice body.</Notice>
        <Notice tone="ok">Saved.</Notice>
        <Notice tone="warn" action={<Button size="small">Fix</Button>}>
          Almost out of room.
        </Notice>
        <Alert variant="error">Something failed.</Alert>
        <InlineNotice>Inline.</InlineNotice>
        <Button type="outlined" size="small" onClick={() => setFailure(failure ? "" : "The server refused it.")}>
          Toggle save failure
        </Button>
        <SaveFailureNotice>{failure}</SaveFailureNotice>
        <Badge>Neutral</Badge>
        <Badge tone="ok">Live</Badge>
        <Badge tone="warn">Waiting</Badge>
        <Badge tone="info">Info</Badge>
        <Badge tone="bad">Failed</Badge>
      </Section>

      <Section title="Cards and rows">
        <SurfaceCard className="w-80">
          <SurfaceCardRow>Plain row</SurfaceCardRow>
          <SurfaceCardRow onClick={() => {}}>Clickable row</SurfaceCardRow>
        </SurfaceCard>
        <div className="w-80">
          <SettingRow label="Language" hint="The interface language">
            <Switch on={false} label="x" />
          </SettingRow>
          <SettingRow label="Stacked" stacked>
            <Input id="stacked" />
          </SettingRow>
        </div>
        <DisclosureRow open={disclosed} onToggle={() => setDisclosed(!disclosed)} title="Details" subtitle="More about it">
          Inside.
        </DisclosureRow>
        <ActionRow icon={<Inbox size={16} />} label="Open inbox" description="See what arrived" />
        <EmptyState icon={<Inbox size={24} />} title="Nothing here" text="When something arrives it shows here." action={<Button>Refresh</Button>} />
        <Skeleton className="h-6 w-40" />
        <TimeText value={Date.now() - 3 * 60_000} clock />
      </Section>

      <Section title="Fault boundary">
        <FaultDemo />
      </Section>

      <Section title="Side sheets">
        <SheetsDemo />
      </Section>

      <Section title="Scores and trends">
        <VisibilityDemo />
      </Section>

      <Toast>Saved the draft.</Toast>
    </main>
  );
}
