import { useId, type InputHTMLAttributes, type ReactNode, type TextareaHTMLAttributes } from "react";
import { cn } from "../cn";

export interface FieldProps {
  id?: string;
  label?: ReactNode;
  labelMessage?: ReactNode;
  error?: ReactNode;
  description?: ReactNode;
  reserveError?: boolean;
  fullWidth?: boolean;
}

// The field's own id: the caller's, else one unique to this instance.
export function useFieldId(id?: string): string {
  const own = useId();
  return id ?? `field-${own.replace(/:/g, "")}`;
}

export function describedBy(id: string, own: string | undefined, error: ReactNode, description: ReactNode): string | undefined {
  const ids = [own, error ? `${id}-error` : description ? `${id}-helper` : undefined].filter(Boolean);
  return ids.length ? ids.join(" ") : undefined;
}

export function Field({ id, label, labelMessage, error, description, reserveError, fullWidth = true, children }: FieldProps & { id: string; children: ReactNode }) {
  return (
    <div className={cn("flex flex-col", fullWidth && "w-full")}>
      {label !== undefined && (
        <label htmlFor={id} className="mb-1.5 text-[13px] font-semibold text-text">
          {label}
          {labelMessage !== undefined && <span className="ml-1.5 font-normal text-faint">{labelMessage}</span>}
        </label>
      )}
      {children}
      {error ? (
        <p id={`${id}-error`} role="alert" className="mt-1.5 text-[13px] text-bad">
          {error}
        </p>
      ) : description ? (
        <p id={`${id}-helper`} className="mt-1.5 text-[13px] text-faint">
          {description}
        </p>
      ) : reserveError ? (
        <p aria-hidden className="mt-1.5 text-[13px]">
          {"\u00a0"}
        </p>
      ) : null}
    </div>
  );
}

export const fieldLook = (invalid: boolean, small = false) =>
  cn(
    "w-full rounded-md border border-border-strong bg-surface text-text transition placeholder:text-faint",
    "focus:border-accent focus:ring-3 focus:ring-accent-soft",
    "disabled:cursor-not-allowed disabled:opacity-50",
    small ? "px-2.5 py-1 text-[13px]" : "px-[11px] py-2 text-sm",
    invalid && "border-bad focus:border-bad focus:ring-bad-soft",
  );

export interface InputProps extends FieldProps, Omit<InputHTMLAttributes<HTMLInputElement>, "size" | "prefix"> {
  size?: "small";
  status?: "error";
  prefix?: ReactNode;
  suffix?: ReactNode;
}

export function Input({ id, label, labelMessage, error, description, reserveError, fullWidth, size, status, prefix, suffix, className, "aria-describedby": own, ...rest }: InputProps) {
  const fieldId = useFieldId(id);
  return (
    <Field id={fieldId} {...{ label, labelMessage, error, description, reserveError, fullWidth }}>
      <div className="relative flex items-center">
        {prefix !== undefined && <span className="pointer-events-none absolute left-3 flex items-center text-faint">{prefix}</span>}
        <input
          id={fieldId}
          aria-invalid={error || status === "error" ? true : undefined}
          aria-describedby={describedBy(fieldId, own, error, description)}
          className={cn(fieldLook(Boolean(error) || status === "error", size === "small"), prefix !== undefined && "pl-9", suffix !== undefined && "pr-11", className)}
          {...rest}
        />
        {suffix !== undefined && <span className="absolute right-1.5 flex items-center">{suffix}</span>}
      </div>
    </Field>
  );
}

export interface TextareaProps extends FieldProps, TextareaHTMLAttributes<HTMLTextAreaElement> {
  size?: "small";
  status?: "error";
}

export function Textarea({ id, label, labelMessage, error, description, reserveError, fullWidth, size, status, className, "aria-describedby": own, ...rest }: TextareaProps) {
  const fieldId = useFieldId(id);
  return (
    <Field id={fieldId} {...{ label, labelMessage, error, description, reserveError, fullWidth }}>
      <textarea
        id={fieldId}
        aria-invalid={error || status === "error" ? true : undefined}
        aria-describedby={describedBy(fieldId, own, error, description)}
        className={cn(fieldLook(Boolean(error) || status === "error", size === "small"), "min-h-[84px] resize-y", className)}
        {...rest}
      />
    </Field>
  );
}
