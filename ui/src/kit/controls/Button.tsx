import type { ButtonHTMLAttributes, ReactNode, Ref } from "react";
import { cn } from "../cn";
import { Spinner } from "../feedback/Spinner";

export type ButtonType = "default" | "outlined" | "text";
export type ButtonSize = "large" | "middle" | "small";
export type ButtonShape = "default" | "round" | "square";

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, "type" | "color"> {
  type?: ButtonType;
  size?: ButtonSize;
  shape?: ButtonShape;
  block?: boolean;
  danger?: boolean;
  color?: string;
  loading?: boolean;
  icon?: ReactNode;
  iconEnd?: ReactNode;
  htmlType?: "button" | "submit" | "reset";
  ref?: Ref<HTMLButtonElement>;
}

const SIZES: Record<ButtonSize, { box: string; square: string }> = {
  large: { box: "h-10 px-5 text-[15px]", square: "w-10" },
  middle: { box: "h-[34px] px-3.5 text-sm", square: "w-[34px]" },
  small: { box: "h-7 px-2.5 text-[13px] gap-1.5", square: "w-7" },
};

function weightClasses(type: ButtonType | undefined, danger: boolean): string {
  if (type === "text") {
    return danger
      ? "border-transparent bg-transparent text-bad hover:bg-bad-soft"
      : "border-transparent bg-transparent text-muted hover:bg-hover hover:text-text";
  }
  if (type === "outlined") {
    return cn("border-border-strong bg-surface shadow-xs hover:border-faint hover:bg-sunk", danger ? "text-bad" : "text-text");
  }
  return danger
    ? "border-bad bg-bad text-surface"
    : "border-accent bg-accent text-accent-fg hover:border-accent-strong hover:bg-accent-strong dark:disabled:border-border-strong dark:disabled:bg-sunk dark:disabled:text-faint dark:disabled:opacity-100";
}

export function Button({
  type,
  size = "middle",
  shape = "default",
  block,
  danger,
  color,
  loading,
  icon,
  iconEnd,
  htmlType = "button",
  disabled,
  className,
  children,
  ...rest
}: ButtonProps) {
  const isDanger = Boolean(danger) || color === "error" || color === "danger";
  const hasLabel = children !== undefined && children !== null && children !== false && children !== "";
  const effectiveShape = shape === "default" && !hasLabel && (icon || loading) ? "square" : shape;
  const sizing = SIZES[size];
  return (
    <button
      type={htmlType}
      disabled={disabled || loading}
      className={cn(
        "inline-flex shrink-0 select-none items-center justify-center gap-[7px] whitespace-nowrap rounded-md border font-medium transition",
        "focus-visible:border-accent focus-visible:ring-3 focus-visible:ring-accent-soft disabled:pointer-events-none disabled:opacity-45",
        sizing.box,
        effectiveShape === "round" && "rounded-full",
        effectiveShape === "square" && cn("px-0", sizing.square),
        block && "w-full",
        weightClasses(type, isDanger),
        className,
      )}
      {...rest}
    >
      {loading ? <Spinner className={size === "small" ? "size-3.5" : "size-4"} /> : icon}
      {children}
      {iconEnd}
    </button>
  );
}
