// The product's word mark: the application icon and the name. Kept apart
// from the outside parties' marks, which the sign-in screens don't need.
import appIcon from "@resources/icons/pellora.svg";

export function Wordmark({ size = 18 }: { size?: number }) {
  return (
    <span aria-label="Pellora" role="img" className="inline-flex items-center font-bold tracking-[-0.03em] text-text" style={{ fontSize: size, gap: "0.4em" }}>
      <img src={appIcon} alt="" aria-hidden className="rounded-sm" style={{ width: 1.25 * size, height: 1.25 * size }} />
      <span aria-hidden>
        pell<span className="text-accent">ora</span>
      </span>
    </span>
  );
}
