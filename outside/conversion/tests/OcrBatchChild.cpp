// One OCR batch of the conversion component in a process of its own, for tests of faults that end the
// process: the page files named on the command line go into one multi-page text document, through the
// class table under the environment's KEYFOLD_ROOT. Exit status 0 when every step succeeded, 1 when one
// failed, 2 when the component cannot be created.
#include "interfaces/IKFConversion.h"
#include "interfaces/KeyfoldRecords.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"

int main(int argc, char** argv)
{
    ComPtr<IKFConversion> conversion;
    if (FAILED(CoCreateInstance(CLSID_KFConversion, nullptr, CLSCTX_ALL, IKFConversion::iid, conversion.putVoid()))) return 2;
    if (conversion->OpenBatch(KFTRANSFER_OCR | KFTRANSFER_MPAGE | KFTRANSFER_TXT, nullptr, 0, 0) != S_OK) return 1;
    bool isComplete = true;
    for (int i = 1; i < argc; ++i) {
        BSTR output;
        isComplete = conversion->ConvertPage(argv[i], &output) == S_OK && isComplete;
    }
    return conversion->CloseBatch() == S_OK && isComplete ? 0 : 1;
}
