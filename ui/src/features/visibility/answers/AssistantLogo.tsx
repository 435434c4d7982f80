// An answer assistant's logo: its provider family's mark where the family
// has one, else its two-letter mark.
import { BrandMark } from "../../../kit/brand/BrandMark";
import { assistantMark } from "../assistants";

const FAMILY: Record<string, string> = { chatgpt: "openai", claude: "claude", gemini: "gemini", grok: "grok", deepseek: "deepseek" };

export function AssistantLogo({ id, size = 20 }: { id: string; size?: number }) {
  const family = FAMILY[id];
  if (family) return <BrandMark brand={family} size={size} radius={5} />;
  return (
    <span aria-hidden className="inline-flex shrink-0 items-center justify-center rounded-[5px] bg-sunk text-[10px] font-semibold text-muted" style={{ width: size, height: size }}>
      {assistantMark(id)}
    </span>
  );
}
