import { X } from "lucide-react";

import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";

import { useFieldGroupProps } from "./fieldIds";

export interface PathFieldProps {
  value: string | null | undefined;
  placeholder: string;
  actionLabel: string;
  onAction: () => void;
  /** Shows the clear button (while a value is present). */
  onClear?: () => void;
  disabled?: boolean;
}

/** A path shown cut from the left, so its end stays visible, with its buttons. */
export function PathField({
  value,
  placeholder,
  actionLabel,
  onAction,
  onClear,
  disabled,
}: PathFieldProps) {
  const hasValue = Boolean(value);
  const group = useFieldGroupProps();
  return (
    <div data-slot="path-field" className="flex min-w-0 items-center gap-2" {...group}>
      <div
        data-slot="path-field-value"
        title={hasValue ? value! : undefined}
        className={cn(
          "app-selectable flex h-9 min-w-0 flex-1 items-center rounded-md border border-input px-3 text-sm dark:bg-input/30",
          !hasValue && "text-muted-foreground",
        )}
      >
        {/* Right-to-left overflow puts the ellipsis at the start; the path itself reads left to right. */}
        <span className="min-w-0 flex-1 truncate text-left [direction:rtl]">
          <bdi dir="ltr">{hasValue ? value : placeholder}</bdi>
        </span>
      </div>
      <Button type="button" variant="outline" onClick={onAction} disabled={disabled}>
        {actionLabel}
      </Button>
      {onClear && hasValue ? (
        <Button
          type="button"
          variant="ghost"
          size="icon-sm"
          aria-label="清除"
          title="清除"
          onClick={onClear}
          disabled={disabled}
        >
          <X />
        </Button>
      ) : null}
    </div>
  );
}
