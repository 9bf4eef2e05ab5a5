import { X } from "lucide-react";

import { Button } from "@/components/ui/button";
import { cn } from "@/lib/utils";

/** The small cross that closes an error, in the error's own colour (or a message, named by `label`). */
export function CloseErrorButton({
  onClick,
  className,
  label = "关闭错误",
}: {
  onClick: () => void;
  className?: string;
  label?: string;
}) {
  return (
    <Button
      type="button"
      variant="ghost"
      size="icon-xs"
      aria-label={label}
      title={label}
      className={cn("text-destructive hover:bg-destructive/15 hover:text-destructive", className)}
      onClick={onClick}
    >
      <X />
    </Button>
  );
}
