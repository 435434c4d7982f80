// Tiles that show an outside party's mark, or a monogram where none exists.
import { useId } from "react";
import { CircleHelp, Sparkles, SquareTerminal } from "lucide-react";
import { t as translate } from "@lingui/core/macro";
import "../../i18n/i18n";
import { cn } from "../cn";
import { instanceBody, MARKS, monogramOf, PLATFORMS, resolveBrand } from "./marks";

const ring = "shadow-[inset_0_0_0_1px_var(--color-border-strong)]";

export function BrandMark({
  brand,
  size,
  radius,
  title,
  className,
  slot = "brand-logo",
}: {
  brand: string;
  size: number;
  radius?: number;
  title?: string;
  className?: string;
  slot?: string;
}) {
  const instance = useId();
  const record = MARKS[brand];
  const inner = record?.bleed ? size : Math.round(0.64 * size);
  return (
    <span
      data-slot={slot}
      data-bleed={record?.bleed || undefined}
      role={title ? "img" : undefined}
      aria-label={title}
      title={title}
      className={cn("inline-flex shrink-0 items-center justify-center overflow-hidden bg-surface text-text", ring, className)}
      style={{ width: size, height: size, borderRadius: radius ?? Math.round(0.3 * size) }}
    >
      {record ? (
        <svg aria-hidden viewBox={record.viewBox} width={inner} height={inner} dangerouslySetInnerHTML={{ __html: instanceBody(record.body, instance) }} />
      ) : (
        <span aria-hidden className="font-mono font-semibold text-muted" style={{ fontSize: Math.max(11, Math.round(0.42 * size)) }}>
          {monogramOf(brand)}
        </span>
      )}
    </span>
  );
}

const monogramLook = (size: number) => ({ width: size, height: size, borderRadius: Math.round(0.3 * size) });

export function MonogramTile({ mono, name, size = 18 }: { mono: string; name?: string; size?: number }) {
  const brand = resolveBrand(mono);
  if (brand) return <BrandMark brand={brand} size={size} title={name} />;
  if (mono === "PQ") {
    return (
      <span title={name} className="inline-flex shrink-0 items-center justify-center bg-accent-soft text-accent" style={monogramLook(size)}>
        <Sparkles aria-hidden size={Math.round(0.6 * size)} strokeWidth={1.75} />
      </span>
    );
  }
  return (
    <span title={name} className={cn("inline-flex shrink-0 items-center justify-center bg-sunk font-mono font-semibold text-muted", ring)} style={monogramLook(size)}>
      {mono === "" || mono === ">_" ? (
        <SquareTerminal aria-hidden size={Math.round(0.64 * size)} strokeWidth={1.75} />
      ) : (
        <span style={{ fontSize: Math.max(11, Math.round(0.42 * size)) }}>{mono}</span>
      )}
    </span>
  );
}

// platform: "" (or a value of another kind) when the record doesn't say,
// shown as an unknown platform rather than breaking the row.
export function PlatformTile({ platform, size = "md", title }: { platform: string; size?: "md" | "lg"; title?: string }) {
  const px = size === "lg" ? 36 : 24;
  const radius = size === "lg" ? 10 : 6;
  if (typeof platform !== "string" || platform === "") {
    const unknown = title ?? translate`Unknown platform`;
    return (
      <span
        data-slot="platform-tile"
        role="img"
        aria-label={unknown}
        title={unknown}
        className={cn("inline-flex shrink-0 items-center justify-center bg-sunk text-muted", ring)}
        style={{ width: px, height: px, borderRadius: radius }}
      >
        <CircleHelp aria-hidden size={Math.round(0.6 * px)} strokeWidth={1.75} />
      </span>
    );
  }
  const brand = resolveBrand(platform);
  const known = PLATFORMS[platform];
  if (brand && MARKS[brand]) return <BrandMark brand={brand} size={px} radius={radius} slot="platform-tile" title={title ?? known?.name ?? platform} />;
  return (
    <span
      data-slot="platform-tile"
      title={title}
      className={cn("inline-flex shrink-0 items-center justify-center bg-sunk font-mono text-[11px] font-semibold text-muted", ring)}
      style={{ width: px, height: px, borderRadius: radius }}
    >
      {known?.code ?? platform.slice(0, 2).toUpperCase()}
    </span>
  );
}
