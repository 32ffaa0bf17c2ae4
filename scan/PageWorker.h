#pragma once
// The page worker: one thread per job takes the queued pages in order, runs the enhancement step, job
// separation and the conversion into the event's format, closes documents at separation boundaries and
// hands finished documents to the link broker; at its end it delivers what no hand-off has taken.
//
// The worker reads the job's queue under the queue lock and never holds it across enhancement, a
// conversion or a hand-off. It ends when scanning has ended and no page waits, or when the job is
// abandoned (it checks between steps; nothing kills it). Results go into the job: conversion error,
// status, and the pages' files.
#include "interfaces/IKFConversion.h"
#include "platform/com/ComPtr.h"
#include "platform/core/Types.h"
#include "scan/LinkHandOff.h"
#include "scan/PageEnhancement.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kf::scan {

class ScanJob;
struct JobSettings;

// Exit codes of ImageProcessingThread.
constexpr DWORD kWorkerEnded = 0;
constexpr DWORD kWorkerNoConversion = 1;
constexpr DWORD kWorkerNoBatch = 2;

// The job status of a batch that could not be closed.
constexpr DWORD kStatusBatchCloseFailed = 0xC0000014;
constexpr DWORD kStatusOcrCloseFailed = 0xC0000019;

// What the worker uses besides the job; tests replace the clock.
struct WorkerServices {
    Sleeper sleep;  // empty: the system's job clock
    // Rewrites a cropped BMP page with its edges cleaned; none: cropped pages stay as cropped.
    std::function<void(const std::filesystem::path&)> edgeCleanup;
};

class PageWorker {
public:
    // The worker keeps its own copy of the settings: it settles the event's format for itself.
    PageWorker(ScanJob& job, const JobSettings& settings, WorkerServices services = {});
    // Waits for the thread, unless the driver gave it up (the process ends after Scan's reply).
    ~PageWorker();
    PageWorker(const PageWorker&) = delete;
    PageWorker& operator=(const PageWorker&) = delete;

    // Starts the worker's thread (once).
    void start();
    // Waits for the thread to end; at once when it never started or has ended.
    void join();
    bool isRunning() const { return m_running.load(); }
    DWORD exitCode() const { return m_exitCode.load(); }

    // The worker itself, on the calling thread: the thread's body. Answers the exit code.
    DWORD ImageProcessingThread();

private:
    struct Pass;
    DWORD startWorker();
    void createEngines();
    void closeEngines();
    DWORD runLoop();
    void endWorker();
    bool openBatch(bool virtualReScan);
    bool closeBatch();
    void releaseConversion();
    bool choosePage(Pass& pass);
    bool enhancePage(std::size_t index);
    void separateJobs(Pass& pass);
    void convertPage(Pass& pass);
    void convertPageFile(Pass& pass);
    void markPage(Pass& pass);
    void endPass(Pass& pass);
    bool scanQueue(bool& morePending);
    void handOff(const std::string& document, const std::string& secondName);
    void deliverOutputs();
    void reportKeptDocuments();
    void deleteQueueFiles();
    void removeCompletedPages();
    void signalProgress() const;

    ScanJob& m_job;
    std::unique_ptr<JobSettings> m_ownSettings;
    JobSettings& m_settings;
    WorkerServices m_services;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<DWORD> m_exitCode{kWorkerEnded};

    // Worker flags and state across passes.
    DWORD m_transfer = 0;
    bool m_ocr = false;
    bool m_multiPage = true;
    bool m_instantDelivery = true;
    bool m_jobSeparation = false;
    LONG m_jobSeparationPageCount = 0;
    DWORD m_enhancementStatus = 0;
    bool m_usesEngine = false;
    ComPtr<ILucentaEngineCOM> m_lucenta;
    ComPtr<IKeyfoldVRS> m_vrs;
    LONG m_vrsInstance = 0;
    HRESULT m_engineResult = S_OK;
    ComPtr<IKFConversion> m_conversion;
    bool m_batchOpen = false;
    bool m_batchUsed = false;
    bool m_pendingDocument = true;
    bool m_pageSinceSeparator = false;
    DWORD m_documentCount = 0;
    LONG m_jobSeparationCounter = 0;
    std::string m_lastOutput;
    std::string m_separatedDocument;
    std::string m_tiffDocument;   // the multi-page TIFF that wrapped Group 4 pages are appended to
    bool m_nothingDone = true;
    bool m_pageConversionFailed = false;
    std::string m_finalSecondName;
    // Page files whose content lives in the open batch's document: removed once it is closed.
    std::vector<std::string> m_pagesInDocument;
    std::unique_ptr<LinkHandOff> m_handOff;
    std::unique_ptr<PageEnhancer> m_enhancer;
};

// The worker start of StartPageWorker: makes the job's worker-ended event and starts the job's page worker,
// when it has none. The worker sets the event as its last act.
void StartImageProcessing(ScanJob& job, const JobSettings& settings, WorkerServices services = {});
// Joins the job's page worker thread once it has ended (the driver waits on workerEndedEvent first).
void JoinPageWorker(ScanJob& job);

} // namespace kf::scan
