/**
 * 文件 → 以其他编码重新打开…: the encodings the loaded subtitle file can be
 * read in, the likely ones first, each with the file's first lines read in
 * it; 重新打开 reads the file again in the one chosen, which its saves then
 * write. 取消 (also Esc) leaves everything as it is.
 */
import { Languages } from "lucide-react";
import { useState } from "react";

import { Button } from "@/components/ui/button";
import {
  QuestionAnswers,
  QuestionCancel,
  QuestionDescription,
  QuestionDialog,
  QuestionTitle,
} from "@/components/ui/question-dialog";
import { fileNameOf, shownPath } from "@/lib/paths";
import type { EncodingChoice } from "@/lib/types";
import { cn } from "@/lib/utils";

import { useShellEncodingChoice } from "./shellState";

export const REOPEN_TITLE = "以其他编码重新打开";
export const LIKELY_TEXT = "可能的编码";
export const OTHER_ENCODINGS_TEXT = "其他编码";

export function EncodingDialog() {
  const { path, choices, current, choose, dismiss } = useShellEncodingChoice();
  return (
    <QuestionDialog open={path !== null} onDismiss={dismiss} slot="encoding-choice">
      {path !== null ? (
        // A new list starts from the encoding the file is read in now.
        <EncodingList
          key={`${path}\n${choices === null}`}
          path={path}
          choices={choices}
          current={current}
          choose={choose}
        />
      ) : null}
    </QuestionDialog>
  );
}

function EncodingList({
  path,
  choices,
  current,
  choose,
}: {
  path: string;
  choices: EncodingChoice[] | null;
  current: string | null;
  choose(encoding: string): void;
}) {
  const [chosen, setChosen] = useState<string | null>(current);
  const groups: [string, EncodingChoice[]][] = [
    [LIKELY_TEXT, choices?.filter((c) => c.likely) ?? []],
    [OTHER_ENCODINGS_TEXT, choices?.filter((c) => !c.likely) ?? []],
  ];
  return (
    <>
      <QuestionTitle icon={Languages}>{REOPEN_TITLE}</QuestionTitle>
      <QuestionDescription className="break-words text-muted-foreground">
        选择一种编码重新读取 {shownPath(fileNameOf(path))}，之后保存时也按这种编码写回。
      </QuestionDescription>
      {choices === null ? (
        <p className="py-6 text-center text-muted-foreground">正在读取…</p>
      ) : (
        <div
          role="radiogroup"
          aria-label="编码"
          className="-mx-1 max-h-[min(50vh,22rem)] overflow-y-auto px-1"
        >
          {groups.map(([title, group]) => (
            <ChoiceGroup
              key={title}
              title={title}
              choices={group}
              chosen={chosen}
              current={current}
              onChoose={setChosen}
            />
          ))}
        </div>
      )}
      <QuestionAnswers>
        <QuestionCancel asChild>
          <Button variant="outline">取消</Button>
        </QuestionCancel>
        <Button
          disabled={choices === null || chosen === null}
          onClick={() => chosen && choose(chosen)}
        >
          重新打开
        </Button>
      </QuestionAnswers>
    </>
  );
}

function ChoiceGroup({
  title,
  choices,
  chosen,
  current,
  onChoose,
}: {
  title: string;
  choices: EncodingChoice[];
  chosen: string | null;
  current: string | null;
  onChoose(encoding: string): void;
}) {
  if (choices.length === 0) return null;
  return (
    <div className="flex flex-col gap-1 py-1">
      <p className="px-2 pt-1 text-xs font-medium text-muted-foreground">{title}</p>
      {choices.map((choice) => (
        <label
          key={choice.encoding}
          data-encoding={choice.encoding}
          className={cn(
            "flex cursor-pointer items-start gap-2 rounded-md px-2 py-1.5 hover:bg-muted",
            chosen === choice.encoding && "bg-muted",
          )}
        >
          <input
            type="radio"
            name="subtitle-encoding"
            value={choice.encoding}
            checked={chosen === choice.encoding}
            onChange={() => onChoose(choice.encoding)}
            className="mt-1 accent-primary"
          />
          <span className="flex min-w-0 flex-1 flex-col">
            <span className="text-foreground">
              {choice.label}
              {choice.encoding === current ? (
                <span className="ml-2 text-xs text-muted-foreground">当前</span>
              ) : null}
            </span>
            {choice.sample !== "" ? (
              <span className="truncate text-xs text-muted-foreground" title={choice.sample}>
                {choice.sample}
              </span>
            ) : null}
          </span>
        </label>
      ))}
    </div>
  );
}
