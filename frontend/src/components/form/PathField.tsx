import { X } from "lucide-react";
import { useRef, type ClipboardEvent } from "react";

import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";

import { useFieldGroupProps } from "./fieldIds";
import { useTailThatFits } from "./tailThatFits";

export interface PathFieldProps {
  value: string | null | undefined;
  placeholder: string;
  actionLabel: string;
  onAction: () => void;
  /** Shows the clear button (while a value is present). */
  onClear?: () => void;
  disabled?: boolean;
}

/**
 * A path shown cut from the left behind an ellipsis, so its file name stays
 * visible, with its buttons. The whole path is the tooltip, what a screen
 * reader reads and what a copy from the field gives.
 */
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
  const box = useRef<HTMLSpanElement>(null);
  const ruler = useRef<HTMLSpanElement>(null);
  const shown = useTailThatFits(value ?? "", box, ruler);
  // The drawn text is cut and the screen-reader copy sits beside it, so a
  // selection inside the field would copy either the cut text or both.
  const copyWholePath = (event: ClipboardEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.clipboardData.setData("text/plain", value!);
  };
  return (
    <div data-slot="path-field" className="flex min-w-0 items-center gap-2" {...group}>
      <div
        data-slot="path-field-value"
        title={hasValue ? value! : undefined}
        onCopy={hasValue ? copyWholePath : undefined}
        className={cn(
          "app-selectable relative flex h-9 min-w-0 overflow-hidden flex-1 items-center rounded-md border border-input px-3 text-sm dark:bg-input/30",
          !hasValue && "text-muted-foreground",
        )}
      >
        {hasValue ? (
          <>
            <span className="sr-only">{value}</span>
            <span
              ref={box}
              aria-hidden="true"
              className="min-w-0 flex-1 overflow-hidden whitespace-pre"
            >
              {shown}
            </span>
            <span
              ref={ruler}
              aria-hidden="true"
              className="pointer-events-none invisible absolute whitespace-pre"
            />
          </>
        ) : (
          <span className="min-w-0 flex-1 truncate">{placeholder}</span>
        )}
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
