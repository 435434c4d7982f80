import { clsx, type ClassValue } from "clsx";
import { twMerge } from "tailwind-merge";

// Joins class names; a class given later replaces a conflicting earlier one,
// so a caller's classes always win over the control's own.
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs));
}
