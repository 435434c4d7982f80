// The content section's label filter: one searchable list of the project's
// labels that adds a label to the filter or, chosen again, takes it out; its
// closed text names what is chosen. A failed load says so and offers a retry.
import { useLingui } from "@lingui/react/macro";
import { Button, Select } from "../../../kit";
import { labelList } from "../composer/labels";
import type { useProjectLabels } from "../composer/saved-labels";

type ProjectLabels = ReturnType<typeof useProjectLabels>;

export function LabelFilter({ labels, project, onChange }: { labels: string[]; project: ProjectLabels; onChange: (labels: string[]) => void }) {
  const { t } = useLingui();
  const chosen = new Set(labels);
  const listed = new Set(project.items.map((item) => item.label));
  const options = [
    ...project.items.map(({ label, count }) => ({ value: label, label: chosen.has(label) ? label : `${label} · ${count}` })),
    // A chosen label the project no longer lists can still be taken out.
    ...labels.filter((label) => !listed.has(label)).map((label) => ({ value: label, label })),
  ];
  const closed =
    labels.length === 1 ? labels[0]! : labels.length > 1 ? String(labels.length) : project.failed ? t`Didn’t load` : project.items.length > 0 ? t`Any` : t`None yet`;
  const named = labels.length > 0 ? labels.join(", ") : closed;
  const toggle = (value: unknown) => {
    if (typeof value !== "string") return;
    onChange(chosen.has(value) ? labels.filter((label) => label !== value) : labelList([...labels, value]));
  };
  return (
    <span className="inline-flex items-center gap-1">
      <Select
        variant="filter"
        filterLabel={t`Labels`}
        filterOn={labels.length > 0}
        showSearch
        options={options}
        marked={labels}
        onChange={toggle}
        disabled={options.length === 0}
        placeholder={closed}
        aria-label={t`Labels: ${named}`}
      />
      {project.failed && (
        <Button size="small" type="text" onClick={project.reload}>
          {t`Retry labels`}
        </Button>
      )}
    </span>
  );
}
