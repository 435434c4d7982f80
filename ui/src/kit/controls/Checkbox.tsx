import { useId, type ComponentPropsWithoutRef, type ReactNode } from "react";
import * as Primitive from "@radix-ui/react-checkbox";
import { Check, Minus } from "lucide-react";
import { cn } from "../cn";

export interface CheckboxProps extends Omit<ComponentPropsWithoutRef<typeof Primitive.Root>, "checked"> {
  checked?: boolean;
  indeterminate?: boolean;
  label?: ReactNode;
  labelPosition?: "right" | "left";
  helperText?: ReactNode;
}

export function Checkbox({ checked, indeterminate, label, labelPosition = "right", helperText, id, className, ...rest }: CheckboxProps) {
  const own = useId();
  const boxId = id ?? `checkbox-${own.replace(/:/g, "")}`;
  const state = indeterminate ? "indeterminate" : checked;
  const box = (
    <Primitive.Root
      id={boxId}
      checked={state}
      className={cn(
        "peer flex size-[18px] shrink-0 items-center justify-center rounded-xs border-[1.5px] border-border-strong bg-surface text-accent-fg transition",
        "focus-visible:border-accent focus-visible:ring-3 focus-visible:ring-accent-soft data-[state=checked]:border-accent data-[state=checked]:bg-accent",
        "data-[state=indeterminate]:border-accent data-[state=indeterminate]:bg-accent disabled:cursor-not-allowed disabled:opacity-50",
        className,
      )}
      {...rest}
    >
      <Primitive.Indicator>{state === "indeterminate" ? <Minus size={12} strokeWidth={3} /> : <Check size={12} strokeWidth={3} />}</Primitive.Indicator>
    </Primitive.Root>
  );
  if (label === undefined && helperText === undefined) return box;
  return (
    <div className="flex flex-col">
      <div className={cn("flex items-center gap-2.5", labelPosition === "left" && "flex-row-reverse justify-end")}>
        {box}
        {label !== undefined && (
          <label htmlFor={boxId} className="cursor-pointer text-sm peer-disabled:cursor-not-allowed peer-disabled:opacity-50">
            {label}
          </label>
        )}
      </div>
      {helperText !== undefined && <p className="mt-0.5 pl-7 text-[13px] text-faint">{helperText}</p>}
    </div>
  );
}
